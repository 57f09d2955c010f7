int a;
int b = 1.0;
