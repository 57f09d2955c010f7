/* The first escape, \x41, has hex digits and ends at the space; the second, \x before z, has none. */
char *s = "ok\x41 \xz";
