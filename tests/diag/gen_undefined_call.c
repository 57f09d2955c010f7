// args: --no-libc
int helper(int x);
int main() { return helper(1); }
