// Struct members that have no name: a declarator without a name still takes
// its room in the layout, while a member declaration with no declarator at
// all (a nested struct body, or a bare `int;`) adds no member. Member lookup
// takes the first member of a name.
#include <stdio.h>

struct unnamed {
    int [2];
    int a;
    char [3], b;
    int;
    int last;
};

struct nested_body {
    struct { int hidden; };
    int a;
};

struct twice {
    int x;
    char x;
};

int offset_of(char *member, void *base) { return member - (char *)base; }

int main(void) {
    struct unnamed u;
    struct nested_body n;
    struct twice t;
    printf("unnamed: a at %d, b at %d, last at %d, size %d\n", offset_of((char *)&u.a, &u),
           offset_of(&u.b, &u), offset_of((char *)&u.last, &u), (int)sizeof(u));
    printf("nested body: a at %d, size %d\n", offset_of((char *)&n.a, &n), (int)sizeof(n));
    t.x = 300;
    printf("first of a name: %d, size %d\n", t.x, (int)sizeof(t));
    return 0;
}
