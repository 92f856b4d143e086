// Needs the C++ runtime (operator new and delete) unless NO_RUNTIME is
// defined: the musl link must refuse it.
int main(int argc, char *argv[])
{
#ifdef NO_RUNTIME
    (void)argv;
    return argc == 1 ? 0 : 1;
#else
    int *n = new int(argc);
    const int status = *n == 1 && argv[0] != nullptr ? 0 : 1;
    delete n;
    return status;
#endif
}
