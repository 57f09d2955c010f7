// CR LF line ends: the CR reads as a space, so this backslash is a
// punctuator and does not continue the #if line.
#if 1 \
#endif
