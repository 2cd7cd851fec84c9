// The shared library is made of the component archives; this file only gives it a source.
