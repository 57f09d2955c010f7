// args: --no-libc
// Console input: reads standard input to its end in small pieces and writes
// it back in upper case, then the byte count as the exit status.
int main() {
    char buf[7];
    int total = 0;
    int n;
    int i;
    while ((n = __syscall(2, 0, buf, 7)) > 0) {
        for (i = 0; i < n; i++)
            if (buf[i] >= 'a' && buf[i] <= 'z')
                buf[i] = buf[i] - 32;
        __syscall(1, 1, buf, n);
        total += n;
    }
    return total;
}
