// Network helpers without a network: every call fails with ENETDOWN, which
// tcp_connect passes on, recv_line reads as a closed connection and net_error
// explains. ip_to_str prints each byte unsigned, most significant first.
#include <stdio.h>

int codes[] = {ENOENT, EPIPE, ENETDOWN, ECONNRESET, ETIMEDOUT, ECONNREFUSED, EHOSTUNREACH, -999,
               0, 1, -256};

int main(void) {
    char buf[16];
    char line[8];
    int i;
    int r;
    for (i = 0; i < 11; i++)
        printf("%d: %s\n", codes[i], net_error(codes[i]));
    printf("%s ", ip_to_str((192 << 24) | (168 << 16) | 1, buf));
    printf("%s ", ip_to_str(-1, buf));
    printf("%s ", ip_to_str(0, buf));
    printf("%s\n", ip_to_str(0x7F000001, buf));
    r = tcp_connect("example.org", 80);
    printf("tcp_connect %d: %s\n", r, net_error(r));
    line[0] = 'Q';
    printf("recv_line %d %c\n", recv_line(socket(SOCK_STREAM), line, 8), line[0]);
    printf("send_str %d\n", send_str(3, "hi"));
    return 0;
}
