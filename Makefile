# make run   build and start the app (beside the local service, once it exists)
# make test  build everything and run every suite
# make bench build and run the benchmarks (they print figures, they assert nothing)
# make interface-types  write the interface's command and event types from the native tables
# make format  format the native code (clang-format) and the interface (Prettier)
# make tidy    run clang-tidy's bug-prone and performance checks over src/base and the service
BUILD_DIR ?= build
BACKEND_URL ?= http://127.0.0.1:8787/api/v2/companion

.PHONY: deps configure build run test bench clean interface-types format tidy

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
	scripts/format --check
	npm test --workspace ui
	scripts/run-e2e

bench: build
	@scripts/run-bench

interface-types: configure
	@cmake --build $(BUILD_DIR) --target interface_types
	@$(BUILD_DIR)/interface_types > ui/src/shell/bridge/native.generated.ts

format: deps
	@scripts/format

tidy: configure
	@scripts/tidy $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
