// Integer semantics: every type is signed, char is one byte and kept
// sign-extended, short and int are four bytes, long is one machine word.
// Results wrap around in two's complement, division truncates toward zero,
// >> fills with the sign. Checks that depend on the word size compare with
// sizeof(long), so the file holds on 32-bit and 64-bit targets alike.
#include "lang_check.h"

// Enumerators must be constants, so the compiler computes these itself. Later checks hold them to
// the run-time rules: -7 / 2 is -3 with remainder -1, and 2147483647 + 1 wraps to the smallest
// int.
enum { FOLD_DIV = -7 / 2, FOLD_MOD = -7 % 2, FOLD_SHL = 1 << 4, FOLD_WRAP = 2147483647 + 1 };

static void sizes(void) {
    char c;
    long l;
    int i;
    check(14, sizeof(char), 1);
    check(15, sizeof(_Bool), 1);
    check(16, sizeof(signed char), 1);
    check(17, sizeof(unsigned char), 1);
    check(18, sizeof(short), 4);
    check(19, sizeof(short int), 4);
    check(20, sizeof(int), 4);
    check(21, sizeof(unsigned), 4);
    check(22, sizeof(long) == 4 || sizeof(long) == 8, 1);
    check(23, sizeof(long int), sizeof(long));
    check(24, sizeof(long long), sizeof(long));
    check(25, sizeof(unsigned long long int), sizeof(long));
    check(26, sizeof(char *), sizeof(long));
    check(27, sizeof(int *), sizeof(long));
    check(28, sizeof(void), 1);
    check(29, sizeof(1), 4);
    check(30, sizeof('a'), 4);
    check(31, sizeof(2147483647), 4);
    // The literal is one more than the largest int, so it has type long.
    check(32, sizeof(2147483648), sizeof(long));
    check(33, sizeof c, 1);
    // Arithmetic on char is done in int: c alone takes 1 byte, while c + c, -c and a conditional
    // with two char arms take 4.
    check(34, sizeof(c + c), 4);
    check(35, sizeof(-c), 4);
    check(36, sizeof(1 ? c : c), 4);
    check(37, sizeof(l + 1), sizeof(long));
    // A shift has the type of its left operand, so a long count does not widen an int.
    check(38, sizeof(i << l), 4);
    check(39, sizeof(l << i), sizeof(long));
    check(40, sizeof(i == l), 4);
    check(41, sizeof(sizeof(int)), sizeof(long));
}

static void chars(void) {
    char c;
    unsigned char uc;
    _Bool b;
    // Storing keeps the low byte and reads it as signed: 200 - 256 is -56.
    c = 200;
    check(49, c, -56);
    c = 255;
    check(51, c, -1);
    check(52, c < 0, 1);
    c = 127;
    c++;
    check(55, c, -128);
    c--;
    check(57, c, 127);
    c = 100;
    c += 100;
    check(60, c, -56);
    c = 100;
    // The product is an int and is not stored back, so it stays 200, unlike the += above, which
    // cuts 200 to -56.
    check(62, c * 2, 200);
    check(63, c + c + c, 300);
    check(64, (char)300, 44);
    check(65, (char)-129, 127);
    check(66, (char)0x1ff, -1);
    check(67, (int)(char)0x80, -128);
    c = -1;
    check(69, c & 0xff, 255);
    check(70, (char)(c & 0xff), -1);
    c = 1;
    // The shift itself yields the int 128; only storing it back into c turns it into -128.
    check(72, c << 7, 128);
    c <<= 7;
    check(74, c, -128);
    check(75, -c, 128);
    c = -7;
    check(77, c / 2, -3);
    uc = 255;
    check(79, uc, -1);
    check(80, uc < 0, 1);
    // _Bool is not normalized to 0 or 1 here. It holds a byte like char, so 2 stays 2 and 256,
    // whose low byte is zero, becomes 0.
    b = 2;
    check(82, b, 2);
    b = 256;
    check(84, b, 0);
    b = 1;
    check(86, b + b, 2);
    check(87, 'a' - 'A', 32);
}

static void wrapping(void) {
    int i;
    short s;
    unsigned u;
    long l;
    long top;
    long lmax;
    int bits = sizeof(long) * 8;
    i = 2147483647;
    // The smallest int is spelled as a difference because 2147483648 alone would be a long.
    check(99, i + 1, -2147483647 - 1);
    i++;
    check(101, i, -2147483647 - 1);
    check(102, i - 1, 2147483647);
    i = 65536;
    check(104, i * 65536, 0);
    // 46341 squared is 2147488281, just past the int range; subtracting 4294967296 gives
    // -2147479015.
    i = 46341;
    check(106, i * i, -2147479015);
    s = 65536;
    check(108, s, 65536);
    s = 2147483647;
    s += 1;
    check(111, s, -2147483647 - 1);
    // unsigned is accepted but signed: -1 stays negative, -1 / 2 truncates to 0, and >> 1 copies
    // the sign and leaves -1.
    u = -1;
    check(113, u, -1);
    check(114, u < 0, 1);
    check(115, u > 0, 0);
    check(116, u / 2, 0);
    check(117, u >> 1, -1);
    u = 4294967295;
    check(119, u, -1);
    i = 0xffffffff;
    check(121, i, -1);
    // As a long of 8 bytes the literal is 4294967295 and differs from -1; in 4 bytes the same bits
    // are -1.
    check(122, 0xffffffff == -1, sizeof(long) == 4);
    check(123, 0x80000000 > 0, sizeof(long) == 8);
    l = 4294967296;
    check(125, l == 0, sizeof(long) == 4);
    l = 2147483647;
    check(127, l + 1 > 0, sizeof(long) == 8);
    l = 1;
    check(129, (l << 31) < 0, sizeof(long) == 4);
    // Moves a single 1 into the sign bit of a long, giving the most negative value for either word
    // size.
    top = l << (bits - 1);
    check(131, top < 0, 1);
    check(132, top >> (bits - 1), -1);
    // Inverting the most negative long gives the largest one, so adding 1 must lead back to top
    // and doubling must give -2.
    lmax = ~top;
    check(134, lmax > 0, 1);
    check(135, lmax + 1, top);
    check(136, lmax * 2, -2);
    check(137, top - 1, lmax);
    check(138, FOLD_WRAP, -2147483647 - 1);
    l = 4294967296;
    check(140, !l, sizeof(long) == 4);
    check(141, l && 1, sizeof(long) == 8);
    check(142, l ? 1 : 0, sizeof(long) == 8);
    i = -1;
    // With 8-byte longs i is sign-extended and -1 is below 4294967295; with 4-byte longs l is also
    // -1, so the comparison is false.
    l = 4294967295;
    check(145, i < l, sizeof(long) == 8);
}

static void division(void) {
    int a;
    int b;
    long l;
    a = 7;
    b = 2;
    check(154, a / b, 3);
    check(155, -a / b, -3);
    check(156, a / -b, -3);
    check(157, -a / -b, 3);
    check(158, a % b, 1);
    check(159, -a % b, -1);
    check(160, a % -b, 1);
    check(161, -a % -b, -1);
    a = -23;
    b = 5;
    // Quotient and remainder must rebuild the dividend: -23 / 5 is -4, the remainder is -3, and -4
    // * 5 - 3 is -23.
    check(164, a / b * b + a % b, -23);
    a = 0;
    check(166, a / b, 0);
    l = -100;
    check(168, l / 7, -14);
    check(169, l % 7, -2);
    check(170, FOLD_DIV, -3);
    check(171, FOLD_MOD, -1);
}

static void shifts(void) {
    int i;
    i = 1;
    check(177, i << 30, 1073741824);
    check(178, i << 31, -2147483647 - 1);
    i = 0x40000000;
    check(180, i << 1, -2147483647 - 1);
    check(181, i << 2, 0);
    i = -8;
    check(183, i >> 1, -4);
    // A right shift rounds down, unlike division: -9 >> 2 is -3, while -9 / 4 would be -2.
    i = -9;
    check(185, i >> 2, -3);
    i = -1;
    check(187, i >> 10, -1);
    i = 0x12345678;
    check(189, i >> 8, 0x123456);
    i = 1;
    i <<= 4;
    check(192, i, 16);
    i >>= 2;
    check(194, i, 4);
    // + binds tighter than <<, so this is 1 << 3.
    check(195, 1 << 2 + 1, 8);
    check(196, FOLD_SHL, 16);
}

static void comparisons(void) {
    int n;
    char c = -1;
    check(202, -1 < 1, 1);
    check(203, c < 0, 1);
    check(204, 3 > 2, 1);
    check(205, 2 >= 2, 1);
    check(206, 2 <= 1, 0);
    check(207, 1 != 1, 0);
    check(208, 5 == 5, 1);
    check(209, (7 > 3) + (2 > 1), 2);
    // < binds tighter than ==, so this is 0 == 1.
    check(210, 0 == 0 < 1, 0);
    check(211, !0, 1);
    check(212, !5, 0);
    check(213, !!-3, 1);
    check(214, 1 && 0, 0);
    check(215, 2 || 0, 1);
    check(216, -4 && 9, 1);
    n = 0;
    // The right side must not run once the left side decides the result; the check of n after the
    // next line would catch either assignment.
    check(218, 0 && (n = 1), 0);
    check(219, 1 || (n = 2), 1);
    check(220, n, 0);
    check(221, 1 && (n = 3), 1);
    check(222, n, 3);
}

static void bits_and_precedence(void) {
    int i;
    char c;
    check(228, ~0, -1);
    check(229, ~5, -6);
    check(230, 0xf0 & 0x3c, 0x30);
    check(231, 0xf0 | 0x0f, 0xff);
    check(232, 0xff ^ 0x0f, 0xf0);
    c = 0x80;
    check(234, c & 0xff, 128);
    check(235, c | 0, -128);
    check(236, c ^ c, 0);
    check(237, ~c, 127);
    i = -1;
    check(239, i & 0xffff, 65535);
    // & binds first, then ^, then |: 3 & 4 is 0, 2 ^ 0 is 2, and 1 | 2 is 3.
    check(240, 1 | 2 ^ 3 & 4, 3);
    check(241, 1 + 2 * 3 - 4 / 2, 5);
    check(242, (1 + 2) * 3, 9);
    check(243, 10 - 4 - 3, 3);
    check(244, 2 * 3 % 4, 2);
    check(245, -2 * -3, 6);
    check(246, - -4, 4);
    check(247, +7, 7);
}

static void conversions(void) {
    int i;
    int n;
    char c;
    long l;
    i = 300;
    c = i;
    check(257, c, 44);
    i = 0x12345678;
    c = i;
    check(260, c, 0x78);
    i = 0x123456ff;
    c = i;
    check(263, c, -1);
    l = -1;
    i = l;
    check(266, i, -1);
    // The inner assignment yields the int value -5, which is then sign-extended to long.
    l = i = -5;
    check(268, l, -5);
    l = 0x100000001;
    i = l;
    check(271, i, 1);
    check(272, (long)(int)-1, -1);
    check(273, (int)0x1ffffffff, -1);
    l = -1;
    i = 1;
    check(276, l < i, 1);
    c = -1;
    n = 1;
    check(279, n ? c : 0, -1);
    check(280, n ? 'x' : c, 'x');
}

static void operators(void) {
    int i;
    int n;
    int a[3];
    char c;
    char *cp;
    i = 10;
    i -= 3;
    check(291, i, 7);
    i *= 3;
    check(293, i, 21);
    i /= 4;
    check(295, i, 5);
    i %= 3;
    check(297, i, 2);
    i |= 8;
    check(299, i, 10);
    i &= 6;
    check(301, i, 2);
    i ^= 7;
    check(303, i, 5);
    check(304, i++, 5);
    check(305, i, 6);
    check(306, ++i, 7);
    check(307, i--, 7);
    check(308, --i, 5);
    check(309, (1, 2), 2);
    i = n = 4;
    check(311, i + n, 8);
    check(312, (i += 2) * 2, 12);
    check(313, 0x1F, 31);
    check(314, 0b101, 5);
    check(315, 017, 15);
    check(316, 10uL, 10);
    check(317, 'A', 65);
    i = 1;
    // sizeof uses only the type of its operand, so i must still be 1 afterwards.
    check(319, sizeof(i++), 4);
    check(320, i, 1);
    a[0] = 0;
    a[1] = 10;
    a[2] = 20;
    // The index must be evaluated once although the element is both read and written: a[1] becomes
    // 15 and i becomes 2, so the sum below is 1500 + 20.
    a[i++] += 5;
    check(325, i, 2);
    check(326, a[1] * 100 + a[2], 1520);
    a[--i] *= 2;
    check(328, a[1], 30);
    c = 100;
    // Compound assignment and decrement through a pointer must truncate to the pointed-to char:
    // 200 becomes -56, then -57.
    cp = &c;
    *cp += 100;
    check(332, c, -56);
    (*cp)--;
    check(334, c, -57);
}

// The groups share no state but the failure count, so their order is free; finish turns that count
// into the exit status.
int main() {
    sizes();
    chars();
    wrapping();
    division();
    shifts();
    comparisons();
    bits_and_precedence();
    conversions();
    operators();
    return finish("arith");
}
