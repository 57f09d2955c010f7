/* Declares one int, and is reached through the include in ok.h. */
int inner;
