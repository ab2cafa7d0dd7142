.PHONY: test demo bench
test:
	tools/devenv test
demo:
	tools/devenv demo
bench:
	tools/devenv run sh -c 'for b in bench/*.py; do python "$$b"; done'
