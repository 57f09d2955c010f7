/* The leading 0 makes the constant octal, where digits run 0 to 7, so 8 cannot belong to it. */
int a = 08;
