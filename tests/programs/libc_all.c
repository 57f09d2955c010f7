// Every library function kept at once (their addresses sit in initialized
// data), so the whole library goes through the back end; then the system-call
// wrappers pass results through as the runner gives them: no files without a
// directory, no other programs, no network.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void *all[] = {
    exit, getpid, spawn, wait, kill, yield, msleep, time_ms, uname, sbrk,
    open, close, read, write, unlink, rename, readdir,
    socket, connect, bind, listen, accept, send, recv, resolve, sendto, recvfrom, netinfo,
    tcp_connect, ip_to_str, send_str, recv_line, net_error,
    putchar, getchar, puts, fputs, getline, printf, fprintf, sprintf, snprintf, vsnprintf,
    strlen, strcpy, strncpy, strcat, strcmp, strncmp, strchr, strrchr, strstr, strdup,
    memset, memcpy, memmove, memcmp,
    malloc, calloc, realloc, free, atoi, itoa, abs, rand, srand,
    isdigit, isalpha, isalnum, isspace, isupper, islower, isxdigit, toupper, tolower,
};

int main(void) {
    char buf[64];
    int addr[2];
    int n = 0;
    int i;
    int t;
    for (i = 0; i < sizeof(all) / sizeof(all[0]); i++)
        if (all[i])
            n++;
    printf("%d functions\n", n);
    printf("process: %d %d %d %d\n", getpid(), spawn("prog", 0), wait(2), kill(2));
    yield();
    t = time_ms();
    msleep(1);
    printf("time moves on: %d\n", time_ms() > t);
    n = uname(buf, 64);
    printf("uname: %d\n", n == strlen(buf) && n > 0);
    printf("sbrk: %d\n", sbrk(0) != 0);
    printf("files: %d %d %d %d %d %d %d\n", open("f", O_READ), close(3), read(3, buf, 4),
           write(9, buf, 4), unlink("f"), rename("f", "g"), readdir(0, buf, 64));
    printf("network: %d %d %d %d %d %d %d %d %d %d %d\n", socket(SOCK_DGRAM), connect(3, 1, 2),
           bind(3, 80), listen(3, 5), accept(3), send(3, buf, 1), recv(3, buf, 1),
           resolve("localhost"), sendto(3, buf, 1, addr), recvfrom(3, buf, 1, addr),
           netinfo(buf, 64));
    return 0;
}
