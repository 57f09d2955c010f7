/* A file-scope initializer must be constant, and start is given the value of another object,
   origin. */
struct Point { int x, y; };
struct Point origin = {0, 0};
struct Point start = origin;
