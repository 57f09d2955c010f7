// Control flow: if/else chains, the three loops with break and continue,
// switch with fall-through, default in the middle and switches nested in
// loops and in each other, goto forward and backward.
#include "lang_check.h"

static int classify(int n) {
    if (n < 0)
        return -1;
    else if (n == 0)
        return 0;
    else if (n < 10)
        return 1;
    else
        return 2;
}

// Dangling else: the else belongs to the nearest if.
static int dangling(int a, int b) {
    int r = 0;
    if (a)
        if (b)
            r = 1;
        else
            r = 2;
    return r;
}

// Cases fall through until a break; default sits between cases.
static int fall(int v) {
    int r = 0;
    switch (v) {
    // With no break here, 1 runs on into case 2 and gives 1 + 10.
    case 1:
        r += 1;
    case 2:
        r += 10;
        break;
    // default is chosen only after every label has failed to match, even those below it. It then
    // falls into case 3, so 0 gives 100 + 1000, while 3 itself gives 1000.
    default:
        r += 100;
    case 3:
        r += 1000;
        break;
    case 4:
    case 5:
        r = -v;
    }
    return r;
}

// A value without a label skips the whole body, so r keeps 7.
static int no_default(int v) {
    int r = 7;
    switch (v) {
    case -2:
        r = 20;
        break;
    case 'a':
        r = 30;
        break;
    }
    return r;
}

static int nested_switch(int a, int b) {
    switch (a) {
    case 0:
        switch (b) {
        case 0:
            return 0;
        // Leaves the inner switch only; control goes on to the return 1 after it, not out of the
        // outer switch.
        case 1:
            break;
        default:
            return 2;
        }
        return 1;
    case 1:
        return 10 + b;
    }
    return 99;
}

// A case label inside a nested block still belongs to the switch.
static int case_in_block(int v) {
    int r = 0;
    switch (v) {
    case 0: {
        r = 1;
        break;
    // Jumping here enters the block past r = 1 and its break, so 1 gives 2.
    case 1:
        r = 2;
    }
    }
    return r;
}

// The argument is cut to a signed char before the switch sees it: 255 matches case -1 and 128
// matches case -128.
static int char_switch(char c) {
    switch (c) {
    case -1:
        return 1;
    case 'a':
        return 2;
    case -128:
        return 3;
    default:
        return 0;
    }
}

// Copies n ints with the loop unrolled four times; the switch jumps into
// the middle of the do-while for the remainder.
static void duff_copy(int *to, int *from, int n) {
    // Rounds up so that the partial first pass counts as one. For n = 7 there are 2 rounds: entry
    // at case 3 copies 3 ints, then a full pass copies 4. n must be at least 1, because 0 enters
    // at case 0 and copies four before the loop test.
    int rounds = (n + 3) / 4;
    switch (n % 4) {
    case 0:
        do {
            *to++ = *from++;
        case 3:
            *to++ = *from++;
        case 2:
            *to++ = *from++;
        case 1:
            *to++ = *from++;
        } while (--rounds > 0);
    }
}

// The goto leaves both loops at once with i and j intact. Pairs are tried in order of i, then j,
// so 12 under a limit of 10 is found as 2 * 6 and returned as 206.
static int find_pair(int limit, int want) {
    int i;
    int j;
    for (i = 0; i < limit; i++)
        for (j = 0; j < limit; j++)
            if (i * j == want)
                goto done;
    return -1;
done:
    return i * 100 + j;
}

// Returns the lowest matching index, so a repeated value reports its first place, or -1 if there
// is none.
static int find_first(int *a, int n, int want) {
    int i;
    for (i = 0; i < n; i++)
        if (a[i] == want)
            goto found;
    return -1;
found:
    return i;
}

static void branches(void) {
    int x = 0;
    check(149, classify(-5), -1);
    check(150, classify(0), 0);
    check(151, classify(9), 1);
    check(152, classify(10), 2);
    check(153, dangling(1, 1), 1);
    check(154, dangling(1, 0), 2);
    check(155, dangling(0, 1), 0);
    if (0)
        x = 1;
    check(158, x, 0);
    if (-1)
        x = 2;
    check(161, x, 2);
    // This is an assignment, not a comparison: x becomes 0, and that value makes the condition
    // false.
    if (x = 0)
        x = 5;
    check(164, x, 0);
    if (x == 0) {
        x = 3;
    } else {
        x = 4;
    }
    check(170, x, 3);
    check(171, x > 2 ? 10 : 20, 10);
    check(172, x < 2 ? 10 : x < 3 ? 20 : 30, 30);
}

static void loops(void) {
    int i;
    int j;
    int n;
    int s;
    s = 0;
    for (i = 0; i < 10; i++)
        s += i;
    check(183, s, 45);
    check(184, i, 10);
    s = 0;
    // i takes 10, 7, 4 and 1, so s grows as 10, 107, 1074, 10741 and records the order of the
    // passes as well as their number.
    for (i = 10; i > 0; i -= 3)
        s = s * 10 + i;
    check(188, s, 10741);
    s = 0;
    for (int k = 0; k < 4; k++)
        s += k;
    check(192, s, 6);
    s = 0;
    for (i = 0, j = 10; i < j; i++, j--)
        s++;
    check(196, s, 5);
    n = 0;
    for (;;) {
        if (++n == 7)
            break;
    }
    check(202, n, 7);
    s = 0;
    for (i = 0; i < 10; i++) {
        if (i % 2)
            continue;
        s += i;
    }
    check(209, s, 20);
    n = 5;
    s = 0;
    // The test uses n before the decrement, so the body adds 4, 3, 2, 1 and 0; the final failing
    // test still decrements and leaves -1.
    while (n--)
        s += n;
    check(214, s, 10);
    check(215, n, -1);
    n = 0;
    while (1) {
        n++;
        if (n < 5)
            continue;
        break;
    }
    check(223, n, 5);
    n = 0;
    do
        n++;
    while (n < 3);
    check(228, n, 3);
    n = 10;
    do {
        n++;
    } while (0);
    check(233, n, 11);
    n = 0;
    s = 0;
    do {
        n++;
        // continue in a do-while jumps to the condition, not to the top of the body, so only 2 is
        // left out: 1 + 3 + 4.
        if (n == 2)
            continue;
        s += n;
    } while (n < 4);
    check(242, s, 8);
    s = 0;
    for (i = 0; i < 4; i++)
        for (j = 0; j < 4; j++) {
            // break ends the inner loop only, so the rows contribute 1, 2, 3 and 4.
            if (j > i)
                break;
            s++;
        }
    check(250, s, 10);
    s = 0;
    i = 0;
    while (i < 3) {
        j = 0;
        do {
            if (j == 1) {
                // j must advance before the continue, or the loop would repeat with j at 1
                // forever. Each i adds 20 * i + 2, making 2 + 22 + 42.
                j++;
                continue;
            }
            s += 10 * i + j;
            j++;
        } while (j < 3);
        i++;
    }
    check(265, s, 66);
    n = 0;
    for (i = 0; i < 100; i++)
        ;
    check(269, i, 100);
    i = 0;
    // The comma runs i++ before the comparison, so the body sees 1 to 4.
    while (i++, i < 5)
        n += i;
    check(273, n, 10);
}

// The sum of what duff_copy delivers: 1 + 2 + ... + n when it copies
// exactly n values.
static int duff_sum(int n) {
    // Both arrays hold 8 ints, which bounds n. Clearing the target first means a value that was
    // not copied adds nothing to the sum, and one copied too many shows up in it.
    int from[8];
    int to[8];
    int i;
    int s = 0;
    for (i = 0; i < 8; i++) {
        from[i] = i + 1;
        to[i] = 0;
    }
    duff_copy(to, from, n);
    for (i = 0; i < 8; i++)
        s += to[i];
    return s;
}

static void switches(void) {
    int i;
    int s;
    check(296, fall(1), 11);
    check(297, fall(2), 10);
    check(298, fall(3), 1000);
    check(299, fall(4), -4);
    check(300, fall(5), -5);
    check(301, fall(0), 1100);
    check(302, fall(-9), 1100);
    check(303, no_default(-2), 20);
    check(304, no_default(97), 30);
    check(305, no_default(3), 7);
    check(306, nested_switch(0, 0), 0);
    check(307, nested_switch(0, 1), 1);
    check(308, nested_switch(0, 5), 2);
    check(309, nested_switch(1, 5), 15);
    check(310, nested_switch(2, 0), 99);
    check(311, case_in_block(0), 1);
    check(312, case_in_block(1), 2);
    check(313, case_in_block(2), 0);
    check(314, char_switch(255), 1);
    check(315, char_switch('a'), 2);
    check(316, char_switch(128), 3);
    check(317, char_switch(0), 0);
    s = 0;
    for (i = 0; i < 6; i++) {
        switch (i % 3) {
        case 0:
            s += 1;
            // continue belongs to the for loop and skips the 1000 below, while break ends only the
            // switch. Two passes of each kind give 2 + 20 + 200, plus 4 * 1000.
            continue;
        case 1:
            s += 10;
            break;
        default:
            s += 100;
        }
        s += 1000;
    }
    check(332, s, 4222);
    s = 0;
    for (i = 0; i < 3; i++)
        switch (i) {
        case 1:
            // The inner switch sees s at 0 and sets 50; the break after it ends the outer switch,
            // so the loop still reaches i = 2 and adds 1.
            switch (s) {
            case 0:
                s = 50;
            }
            break;
        case 2:
            s++;
        }
    check(345, s, 51);
    switch (3) {
    case 1 + 2:
        s = 3;
        break;
    case 'x':
        s = 4;
    }
    check(353, s, 3);
    // 1, 4, 7 and 8 cover entry in the middle, exactly one full pass, a partial pass before a full
    // one, and two full passes.
    check(354, duff_sum(1), 1);
    check(355, duff_sum(4), 10);
    check(356, duff_sum(7), 28);
    check(357, duff_sum(8), 36);
}

static void gotos(void) {
    int a[5];
    int n;
    int s;
    a[0] = 5;
    a[1] = 8;
    a[2] = 13;
    a[3] = 8;
    a[4] = 2;
    check(369, find_first(a, 5, 8), 1);
    check(370, find_first(a, 5, 2), 4);
    check(371, find_first(a, 5, 7), -1);
    check(372, find_pair(10, 12), 206);
    check(373, find_pair(3, 7), -1);
    n = 0;
    s = 0;
// A loop made of a backward goto: n takes 0 to 4 before the test fails, and these add up to 10.
again:
    s += n;
    n++;
    if (n <= 4)
        goto again;
    check(381, s, 10);
    n = 0;
    // A forward jump over the assignment, so n must still be 0 at the label.
    goto skip;
    n = 1;
skip:
    check(386, n, 0);
    {
        n = 1;
        // Leaves the enclosing block and passes over n = 2.
        goto out;
    }
    n = 2;
out:
    check(393, n, 1);
}

int main() {
    branches();
    loops();
    switches();
    gotos();
    return finish("control");
}
