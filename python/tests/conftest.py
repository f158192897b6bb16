# SPDX-License-Identifier: MIT
# Bounded property runs: the Python tests stay well under a minute in CI.
import os
import sys

from hypothesis import HealthCheck, settings

sys.path.insert(0, os.path.dirname(__file__))
# No check that depends on the clock: on a loaded machine an example may
# take seconds, and drawing data may be slow, neither of which is a fault.
settings.register_profile("tarnwick", max_examples=60, deadline=None,
                          suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("tarnwick")
