# make run   build and start the app (beside the local service, once it exists)
# make test  build everything and run every suite
# make bench build and run the benchmarks (they print figures, they assert nothing)
BUILD_DIR ?= build
BACKEND_URL ?= http://127.0.0.1:8787/api/v2/companion

.PHONY: deps configure build run test bench clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUILLORA_DEVELOPMENT=ON -DQUILLORA_BACKEND_URL=$(BACKEND_URL) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR)

run: build
	@scripts/run-app

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure
	npm run lint --workspace ui
	npm run typecheck --workspace ui
	npm run format:check --workspace ui
	npm test --workspace ui
	scripts/run-e2e

bench: build
	@scripts/run-bench

clean:
	rm -rf $(BUILD_DIR)
