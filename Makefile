.PHONY: test test-i386 demo bench
test:
	tools/devenv test
test-i386:
	tools/devenv i386 test
demo:
	tools/devenv demo
bench:
	tools/devenv run sh -c 'for b in bench/*.py; do python "$$b"; done'
