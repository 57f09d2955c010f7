// The vozaz executable: a thin main over the compiler library.
//
// The compile runs on a thread with a large stack so that deeply nested but
// valid programs never exhaust it; the parser's own nesting limits keep the
// depth bounded well below that.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "vozaz.h"

namespace {
struct Args {
    int argc;
    char **argv;
    int status;
};

void *run(void *p) {
    auto *a = static_cast<Args *>(p);
    a->status = vozaz_main(a->argc, a->argv);
    return nullptr;
}
}  // namespace

int main(int argc, char **argv) {
    Args args{argc, argv, 0};
    pthread_attr_t attr;
    pthread_t thread;
    const size_t stack_size = size_t(1) << 30;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, stack_size) != 0 ||
        pthread_create(&thread, &attr, run, &args) != 0)
        return vozaz_main(argc, argv);  // no big thread to be had: run on this one
    pthread_join(thread, nullptr);
    fflush(stdout);
    return args.status;
}
