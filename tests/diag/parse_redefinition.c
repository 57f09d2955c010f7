/* Two bodies for one function conflict, even though both return double their argument. */
int twice(int a) { return a * 2; }
int twice(int b) { return b + b; }
