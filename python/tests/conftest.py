# SPDX-License-Identifier: MIT
# Bounded property runs: the Python tests stay well under a minute in CI.
import os
import sys

from hypothesis import settings

sys.path.insert(0, os.path.dirname(__file__))
settings.register_profile("tarnwick", max_examples=60, deadline=None)
settings.load_profile("tarnwick")
