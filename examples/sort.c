// sort: a sorting demo. Sorts random numbers with an insertion sort and a
// quicksort and checks that both agree, then sorts words with the same
// quicksort through a comparison function.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define COUNT 20

static void insertion_sort(int *a, int n) {
    int i;
    int j;
    int v;
    for (i = 1; i < n; i++) {
        v = a[i];
        for (j = i; j > 0 && a[j - 1] > v; j--)
            a[j] = a[j - 1];
        a[j] = v;
    }
}

// Sorts n pointers with cmp, like the standard qsort but on pointers only.
static void quick_sort(void **a, int n, int (*cmp)(void *, void *)) {
    void *pivot;
    void *t;
    int i;
    int last = 0;
    if (n < 2)
        return;
    t = a[0];
    a[0] = a[n / 2];
    a[n / 2] = t;
    pivot = a[0];
    for (i = 1; i < n; i++) {
        if (cmp(a[i], pivot) < 0) {
            last++;
            t = a[last];
            a[last] = a[i];
            a[i] = t;
        }
    }
    t = a[0];
    a[0] = a[last];
    a[last] = t;
    quick_sort(a, last, cmp);
    quick_sort(a + last + 1, n - last - 1, cmp);
}

static int by_value(void *x, void *y) { return *(int *)x - *(int *)y; }
static int by_name(void *x, void *y) { return strcmp(x, y); }

static void show(char *title, int *a, int n) {
    int i;
    printf("%-10s", title);
    for (i = 0; i < n; i++)
        printf(" %3d", a[i]);
    printf("\n");
}

int main(void) {
    int numbers[COUNT];
    int copy[COUNT];
    void *order[COUNT];
    int quick[COUNT];
    char *words[] = {"pear", "apple", "fig", "banana", "cherry", "date", "kiwi", "lime"};
    int nwords = sizeof(words) / sizeof(words[0]);
    int i;
    srand(2024);
    for (i = 0; i < COUNT; i++) {
        numbers[i] = rand() % 1000;
        copy[i] = numbers[i];
        order[i] = &numbers[i];
    }
    show("random", numbers, COUNT);
    insertion_sort(copy, COUNT);
    show("insertion", copy, COUNT);
    quick_sort(order, COUNT, by_value);
    for (i = 0; i < COUNT; i++)
        quick[i] = *(int *)order[i];
    show("quick", quick, COUNT);
    printf("the two sorts %s\n", memcmp(copy, quick, sizeof(copy)) ? "differ" : "agree");
    quick_sort((void **)words, nwords, by_name);
    for (i = 0; i < nwords; i++)
        printf("%s%s", i ? " " : "", words[i]);
    printf("\n");
    return 0;
}
