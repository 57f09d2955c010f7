// A loop-heavy OMU C program for measuring the OMU-VM32 runner: a prime
// sieve, a hashing loop and naive recursion. It needs no library (compile with
// --no-libc) and prints its results, so a wrong run shows as well as a slow one.
char flags[100000];

int fib(int n) {
    if (n < 2)
        return n;
    return fib(n - 1) + fib(n - 2);
}

int sieve(int n) {
    int count = 0;
    int i;
    int j;
    for (i = 2; i < n; i++)
        flags[i] = 1;
    for (i = 2; i < n; i++) {
        if (flags[i]) {
            count++;
            for (j = i + i; j < n; j += i)
                flags[j] = 0;
        }
    }
    return count;
}

int mix(int rounds) {
    int h = 17;
    int i;
    for (i = 0; i < rounds; i++) {
        h = h * 31 + (i ^ (h >> 3));
        h = h % 1000003;
    }
    return h;
}

void print_line(char *label, int v) {
    char buf[32];
    int n = 0;
    int len = 0;
    char digits[16];
    while (label[len])
        len++;
    __syscall(1, 1, label, len);
    if (v < 0) {
        buf[n++] = '-';
        v = -v;
    }
    len = 0;
    do {
        digits[len++] = '0' + v % 10;
        v = v / 10;
    } while (v);
    while (len)
        buf[n++] = digits[--len];
    buf[n++] = '\n';
    __syscall(1, 1, buf, n);
}

int main() {
    int primes = 0;
    int r;
    for (r = 0; r < 20; r++)
        primes += sieve(100000);
    print_line("primes: ", primes);
    print_line("mix: ", mix(10000000));
    print_line("fib: ", fib(30));
    return 0;
}
