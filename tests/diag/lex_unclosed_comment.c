int x; /* a comment
   that never ends
int y;
