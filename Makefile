# The two everyday commands:
#   make run    install what is missing, build the app, start it
#   make test   install what is missing, build with automation, run every test
# Benchmarks (not part of the tests): make bench

JOBS          ?= $(shell nproc)
RELEASE_DIR   := build/release
TEST_DIR      := build/test
# Test builds talk to a loopback stand-in for the product's web service.
TEST_ORIGIN   ?= http://127.0.0.1:47615

.PHONY: deps run build configure-test test bench clean

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARLEVO_BUILD_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target parlevo

run: build
	$(RELEASE_DIR)/app/parlevo

configure-test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARLEVO_AUTOMATION=ON \
	  -DPARLEVO_SERVICE_ORIGIN=$(TEST_ORIGIN)

test: configure-test
	cmake --build $(TEST_DIR) -j $(JOBS)
	ctest --test-dir $(TEST_DIR) -j $(JOBS) --output-on-failure --no-tests=error

bench: configure-test
	cmake --build $(TEST_DIR) -j $(JOBS) --target parlevo_benchmarks
	@for b in $(TEST_DIR)/app/bench/parlevo_*_bench; do echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf build dist
