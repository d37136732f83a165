# The documentation site, built by scripts/build-docs into build/docs. The pages are the
# Markdown files beside this one; the API reference reads inundra_tools from python/, so it
# shows the checkout's docstrings without a build of the module.
import pathlib
import sys
import tomllib

root = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(root / "python"))

project = "inundra"
release = version = tomllib.loads((root / "pyproject.toml").read_text())["project"]["version"]
copyright = "inundra's authors; MIT licence"

extensions = ["myst_parser", "sphinx.ext.autodoc", "numpydoc"]
# .rst too: numpydoc loads autosummary, which refuses to run without it.
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
exclude_patterns = ["_build"]
# `name` in a docstring is code, as in the Markdown pages.
default_role = "literal"
myst_heading_anchors = 3  # page.md#a-heading links, checked like any other reference

autodoc_member_order = "bysource"
# The module's classes are few and small: their docstrings say what they hold.
numpydoc_show_class_members = False

html_theme = "alabaster"
html_theme_options = {"description": "2-D water-depth diffusion, GPU and CPU, bit for bit"}
html_static_path: list[str] = []


def check_every_public_name_is_documented(app):
    """A name in inundra_tools.__all__ without its entry in api.md is a warning (an error in
    scripts/build-docs), so that the reference grows with the package."""
    import re

    from sphinx.util import logging

    import inundra_tools

    text = (pathlib.Path(app.srcdir) / "api.md").read_text()
    for name in inundra_tools.__all__:
        if not re.search(rf"^\.\. auto\w+:: inundra_tools\.{name}$", text, re.MULTILINE):
            logging.getLogger(__name__).warning(
                f"api.md: inundra_tools.{name} is in __all__ but has no autodoc entry"
            )


def setup(app):
    app.connect("builder-inited", check_every_public_name_is_documented)
