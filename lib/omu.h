// <omu.h>: the OMU-OS C library. <stdio.h>, <stdlib.h>, <string.h>, <ctype.h>
// and <stdarg.h> all include it. System-call numbers and semantics are
// documented in "toolchain/docs/abi.md".
#ifndef OMU_H
#define OMU_H

#define NULL 0
#define EOF (-1)
#define bool int
#define true 1
#define false 0
#define stdin 0
#define stdout 1
#define stderr 2
#define INT_MAX 2147483647
#define INT_MIN (-2147483647 - 1)
#define RAND_MAX 32767

// open() modes
#define O_READ 0
#define O_WRITE 1
#define O_APPEND 2

// system calls: the first argument of __syscall
#define SYS_EXIT 0
#define SYS_WRITE 1
#define SYS_READ 2
#define SYS_OPEN 3
#define SYS_CLOSE 4
#define SYS_GETPID 5
#define SYS_SBRK 6
#define SYS_SPAWN 7
#define SYS_WAIT 8
#define SYS_YIELD 9
#define SYS_TIME 10
#define SYS_SLEEP 11
#define SYS_UNLINK 12
#define SYS_READDIR 13
#define SYS_KILL 14
#define SYS_UNAME 15
#define SYS_RENAME 16
#define SYS_SOCKET 17
#define SYS_CONNECT 18
#define SYS_BIND 19
#define SYS_LISTEN 20
#define SYS_ACCEPT 21
#define SYS_SEND 22
#define SYS_RECV 23
#define SYS_RESOLVE 24
#define SYS_SENDTO 25
#define SYS_RECVFROM 26
#define SYS_NETINFO 27

// socket types
#define SOCK_STREAM 1 // TCP
#define SOCK_DGRAM 2 // UDP

// error codes
#define ENOENT (-2)
#define EPIPE (-32)
#define ENETDOWN (-100)
#define ECONNRESET (-104)
#define ETIMEDOUT (-110)
#define ECONNREFUSED (-111)
#define EHOSTUNREACH (-113)

// processes and system
void exit(int code);
int getpid(void);
int spawn(char *path, char *args); // start a program; returns its pid
int wait(int pid); // wait for it; returns its exit code
int kill(int pid);
void yield(void);
void msleep(int ms);
int time_ms(void); // milliseconds since boot
int uname(char *buf, int len);
void *sbrk(long increment);

// files: descriptors 0, 1 and 2 are the console
int open(char *path, int mode);
int close(int fd);
int read(int fd, void *buf, int len);
int write(int fd, void *buf, int len);
int unlink(char *path);
int rename(char *from, char *to);
int readdir(int index, char *name, int len);

// network: TCP/IP goes through the machine's network card; addresses are int values a.b.c.d = a<<24 | b<<16 | c<<8 | d; UDP addresses are int[2] = { ip, port }; errors are negative (the E codes above)
int socket(int type); // SOCK_STREAM or SOCK_DGRAM: returns a file descriptor
int connect(int fd, int ip, int port); // blocks until connected
int bind(int fd, int port);
int listen(int fd, int backlog);
int accept(int fd); // blocks for a client; returns its fd
int send(int fd, void *buf, int len);
int recv(int fd, void *buf, int len); // blocks; 0 = the other side closed
int resolve(char *host); // DNS: a host name or a dotted a.b.c.d text gives the ip
int sendto(int fd, void *buf, int len, int *addr);
int recvfrom(int fd, void *buf, int len, int *addr);
int netinfo(char *buf, int len); // "ip mask gateway dns mac card"
int tcp_connect(char *host, int port); // resolve + socket + connect: an fd, or a negative error
char *ip_to_str(int ip, char *buf); // buf needs 16 bytes
int send_str(int fd, char *s);
int recv_line(int fd, char *buf, int max); // one line without the CR/LF; -1 when the connection closed
char *net_error(int err);

// console I/O
int putchar(int c);
int getchar(void);
int puts(char *s);
int fputs(char *s, int fd);
int getline(char *buf, int max); // reads a line without the newline; -1 at end of input
int printf(char *fmt, ...);
int fprintf(int fd, char *fmt, ...);
int sprintf(char *out, char *fmt, ...);
int snprintf(char *out, int size, char *fmt, ...);
int vsnprintf(char *out, int size, char *fmt, va_list ap);

// strings and memory
int strlen(char *s);
char *strcpy(char *dst, char *src);
char *strncpy(char *dst, char *src, int n);
char *strcat(char *dst, char *src);
int strcmp(char *a, char *b);
int strncmp(char *a, char *b, int n);
char *strchr(char *s, int c);
char *strrchr(char *s, int c);
char *strstr(char *hay, char *needle);
char *strdup(char *s);
void *memset(void *p, int c, long n);
void *memcpy(void *dst, void *src, long n);
void *memmove(void *dst, void *src, long n);
int memcmp(void *a, void *b, long n);

// stdlib
void *malloc(long n);
void *calloc(long n, long size);
void *realloc(void *p, long n);
void free(void *p);
int atoi(char *s);
char *itoa(int value, char *buf, int base);
int abs(int x);
int rand(void);
void srand(int seed);

// ctype
int isdigit(int c);
int isalpha(int c);
int isalnum(int c);
int isspace(int c);
int isupper(int c);
int islower(int c);
int isxdigit(int c);
int toupper(int c);
int tolower(int c);

#endif
