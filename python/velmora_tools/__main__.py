"""`python -m velmora_tools`: prints the version of velmora, the OpenMP thread
count its parallel steps use, and the versions of the packages around it."""

from velmora_tools._info import versions


def main() -> None:
    for name, value in versions().items():
        print(f"{name}: {value}")


if __name__ == "__main__":
    main()
