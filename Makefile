# Set-up, build and test in one command each; everything it needs it installs
# (as root, with apt-get) when missing.
#   make run     build and run examples/hello.c
#   make check   build and run the whole test suite (SANITIZE=1: under ASan + UBSan)
#   make bench   time vozaz against tcc on a generated 50,000-line program

JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD ?= build-sanitize
CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOZAZ_SANITIZE=ON
else
BUILD ?= build
CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=Release
endif
VOZAZ = $(BUILD)/vozaz
ZPXRUN = $(BUILD)/tools/zpxrun/zpxrun

.PHONY: deps build run check bench clean

deps:
	@bash tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

run: build
	$(VOZAZ) examples/hello.c -o $(BUILD)/hello.zpx
	@if [ -x $(ZPXRUN) ]; then $(ZPXRUN) $(BUILD)/hello.zpx; fi

check: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

bench: build
	bash bench/compare.sh $(VOZAZ)

clean:
	rm -rf build build-sanitize
