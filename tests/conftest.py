import pytest

# The shared helpers assert too: show their failures as in the tests.
pytest.register_assert_rewrite("harness", "reference")


def is_internal_fault(exc):
    """InternalFault is not a module attribute; it is known by its name and base."""
    return type(exc).__name__ == "InternalFault" and not isinstance(exc, Exception)


@pytest.fixture
def internal_fault():
    """Context manager: expects an InternalFault whose message starts with `prefix`."""

    class Expect:
        def __init__(self, prefix=""):
            self.prefix = prefix

        def __enter__(self):
            self.ctx = pytest.raises(BaseException)
            self.info = self.ctx.__enter__()
            return self.info

        def __exit__(self, *exc):
            handled = self.ctx.__exit__(*exc)
            assert is_internal_fault(self.info.value), repr(self.info.value)
            assert str(self.info.value).startswith(self.prefix), str(self.info.value)
            return handled

    return Expect
