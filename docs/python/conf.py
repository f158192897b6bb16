# SPDX-License-Identifier: MIT
# The Python package's reference: Sphinx autodoc of the module's own
# docstrings (numpydoc sections), built by the CMake target python_docs
# into the API reference's html/python/ folder, with the module this build
# makes on PYTHONPATH.
import tarnwick_lists

project = "tarnwick_lists"
author = "the tarnwick_lists developers"
copyright = "the tarnwick_lists developers, MIT licence"
version = release = tarnwick_lists.__version__

extensions = ["sphinx.ext.autodoc", "numpydoc"]
root_doc = "index"
exclude_patterns = []
templates_path = []
html_static_path = []
html_title = f"tarnwick_lists {release}: Python reference"
html_show_sourcelink = False
html_copy_source = False

# The members are listed by autodoc, in the module's order; numpydoc only
# reads the sections, so that no member is listed twice.
autodoc_member_order = "bysource"
autodoc_default_options = {"members": True, "undoc-members": True, "special-members": True}
# Of the special members, those of the protocols a store takes part in,
# where the class has them (a member missing from a build is left out
# without a warning); not pickling's and copying's plumbing.
SHOWN_SPECIAL_MEMBERS = {
    "__init__", "__len__", "__getitem__", "__delitem__", "__iter__", "__contains__", "__eq__",
    "__sizeof__",
}


def skip_member(app, what, name, obj, skip, options):
    if name.startswith("__") and name.endswith("__"):
        return name not in SHOWN_SPECIAL_MEMBERS
    return None


def setup(app):
    app.connect("autodoc-skip-member", skip_member)
autodoc_docstring_signature = True
numpydoc_show_class_members = False
numpydoc_class_members_toctree = False
numpydoc_xref_param_type = False
