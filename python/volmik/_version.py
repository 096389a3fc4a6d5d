# The package's version: the library's, checked against the build's by the tests.
__version__ = "1.10.0"
