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
source_suffix = {".md": "markdown"}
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
