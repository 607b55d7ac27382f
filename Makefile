# Thin wrapper around CMake. `make` builds build/wordrt; `make test` runs every
# test, also under AddressSanitizer and UndefinedBehaviorSanitizer; `make run`
# builds wordrt and wordrt-kit and runs the demo experiment; `make bench` runs the benchmarks; `make fuzz` runs
# the fuzz targets side by side for FUZZ_SECONDS seconds (clang, build-fuzz);
# `make web` builds the runner for the browser into build-web/web (Emscripten);
# `make install` installs the programs, their manual pages and the examples
# under PREFIX (within DESTDIR when given); `make deb` builds the Debian
# package build-deb/wordrt_VERSION-REVISION_amd64.deb.
PREFIX ?= /usr/local
DESTDIR ?=
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 20

MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build build-asan build-fuzz build-web-if-possible web test fuzz run bench install deb clean

all: build

deps:
	@sh scripts/install-deps

configure: deps
	@cmake -S . -B build -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build build -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan -DWORDRT_SANITIZE=ON -DWORDRT_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	cmake --build build-asan -j $(JOBS)

# Emscripten's optimiser runs on node with Debian's acorn.
web: deps
	NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	NODE_PATH=/usr/share/nodejs cmake --build build-web -j $(JOBS)

# The browser tests need the browser build; without Emscripten they say so
# and are skipped.
build-web-if-possible:
	@if command -v emcc >/dev/null 2>&1; then $(MAKE) web; else echo "make: no emcc: the browser build and its tests are skipped"; fi

test: build build-asan build-web-if-possible
	@sh scripts/check-layers
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DWORDRT_FUZZ=ON -DWORDRT_SANITIZE=ON -DWORDRT_TESTS=OFF -DWORDRT_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target fuzzers

fuzz: build-fuzz
	@sh scripts/run-fuzz $(FUZZ_SECONDS)

run: configure
	@cmake --build build -j $(JOBS) --target wordrt wordrt-kit
	@sh scripts/run-demo

bench: build
	@sh scripts/run-bench

install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix $(PREFIX)

# The package's programs carry Debian's hardening (as dpkg-buildflags gives
# with hardening=+all): stack protector, fortified calls, read-only relocations
# bound at start. Fortified, glibc marks more results as to be read than the
# other builds see; those marks do not stop the package's build. Nor does
# g++ 12's -Wrestrict at -O3, which takes a literal put in front of a
# std::string for an overlapping copy (the -O2 and sanitizer builds keep it).
DEB_CFLAGS = -fstack-protector-strong -Wformat -Werror=format-security -D_FORTIFY_SOURCE=2 -Wno-unused-result \
  -Wno-restrict
DEB_LDFLAGS = -Wl,-z,relro -Wl,-z,now

deb: deps
	cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DWORDRT_TESTS=OFF -DWORDRT_BENCH=OFF \
	  "-DCMAKE_C_FLAGS=$(DEB_CFLAGS)" "-DCMAKE_CXX_FLAGS=$(DEB_CFLAGS)" "-DCMAKE_EXE_LINKER_FLAGS=$(DEB_LDFLAGS)" \
	  $(CMAKE_FLAGS) >/dev/null
	cmake --build build-deb -j $(JOBS)
	cd build-deb && cpack -G DEB

clean:
	rm -rf build build-asan build-fuzz build-deb build-web
