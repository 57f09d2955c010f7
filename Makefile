# Set-up, build and test in one command each; everything it needs it installs
# (as root, with apt-get) when missing.
#   make          build vozaz, zpxrun, zpxdump and vozaz-serve (in build/)
#   make run      build them and run examples/hello.c
#   make serve    build them and start vozaz-serve, the web service (loopback, a free port it prints)
#   make check    build everything and run the whole test suite (SANITIZE=1: under ASan + UBSan)
#   make install  install the programs, their manual pages and the web service's page
#                 (PREFIX=/usr/local by default; DESTDIR=... to stage them elsewhere)
#   make bench    time vozaz against tcc on a generated 50,000-line program
#   make diff     compare vozaz with host gcc on N random programs (N=200 by default)
#   make fuzz     fuzz the compiler and the runner with AFL++ under ASan + UBSan,
#                 FUZZ_SECONDS each (default 300), side by side (in build-fuzz/)

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
ifeq ($(SANITIZE),1)
BUILD ?= build-sanitize
CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOZAZ_SANITIZE=ON
else
BUILD ?= build
CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=Release
endif
VOZAZ = $(BUILD)/vozaz
ZPXRUN = $(BUILD)/tools/zpxrun/zpxrun
PROGRAMS = vozaz zpxrun zpxdump vozaz-serve
FUZZ_SECONDS ?= 300
FUZZ_BUILD = build-fuzz

.DEFAULT_GOAL := build
.PHONY: deps configure build run serve check install bench diff fuzz clean

deps:
	@bash tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

# The programs only: the test suite is built by check.
build: configure
	cmake --build $(BUILD) -j$(JOBS) --target $(PROGRAMS)

run: build
	$(VOZAZ) examples/hello.c -o $(BUILD)/hello.zpx
	$(ZPXRUN) $(BUILD)/hello.zpx

# The tools of this build on PATH, where vozaz-serve looks when they are not beside it.
serve: build
	PATH="$(abspath $(BUILD)):$(abspath $(BUILD))/tools/zpxrun:$(abspath $(BUILD))/tools/zpxdump:$$PATH" $(BUILD)/tools/serve/vozaz-serve

check: configure
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

bench: build
	bash bench/compare.sh $(VOZAZ)

N ?= 200
diff: build
	python3 tests/diff/diff.py --vozaz $(VOZAZ) --zpxrun $(ZPXRUN) --jobs $(JOBS) --work $(BUILD)/diff-work --random $(N)
# Not part of check: a campaign takes minutes. Its own build, instrumented
# by AFL++'s compiler wrapper; the corpus carries over from the last run.
fuzz:
	@bash tools/install-deps.sh afl++
	CC=afl-clang-fast CXX=afl-clang-fast++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DVOZAZ_SANITIZE=ON -DVOZAZ_TESTS=OFF -DVOZAZ_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target vozaz zpxrun fuzz_compile
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run.sh $(FUZZ_BUILD)

clean:
	rm -rf build build-sanitize $(FUZZ_BUILD)
