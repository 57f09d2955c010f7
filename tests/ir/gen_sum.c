// args: --no-libc
int sum(int a, int b) { return a + b; }
int main() { return sum(2, 3); }
