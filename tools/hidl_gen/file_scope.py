"""Names the headers of the generated code declare at file scope as something other than a
namespace: the C and C++ library's functions, variables, types and enumerators, the runtime's and
the test framework's, as the compiler of the build sees them (64-bit and 32-bit) through a
package's generated sources and test header. A package's outermost namespace cannot have one's
name; any other name of a definition may, where no other rule refuses it. Names refused wherever
they stand (a leading underscore, the macros of macros.py) are left out."""

# Declared in 64-bit and 32-bit builds alike.
BOTH = frozenset('''
    ANDROID_LOG_DEBUG ANDROID_LOG_DEFAULT ANDROID_LOG_ERROR ANDROID_LOG_FATAL ANDROID_LOG_INFO
    ANDROID_LOG_SILENT ANDROID_LOG_UNKNOWN ANDROID_LOG_VERBOSE ANDROID_LOG_WARN BUS_ADRALN
    BUS_ADRERR BUS_MCEERR_AO BUS_MCEERR_AR BUS_OBJERR CLD_CONTINUED CLD_DUMPED CLD_EXITED
    CLD_KILLED CLD_STOPPED CLD_TRAPPED FILE FPE_CONDTRAP FPE_FLTDIV FPE_FLTINV FPE_FLTOVF
    FPE_FLTRES FPE_FLTSUB FPE_FLTUND FPE_FLTUNK FPE_INTDIV FPE_INTOVF ILL_BADIADDR ILL_BADSTK
    ILL_COPROC ILL_ILLADR ILL_ILLOPC ILL_ILLOPN ILL_ILLTRP ILL_PRVOPC ILL_PRVREG POLL_ERR
    POLL_HUP POLL_IN POLL_MSG POLL_OUT POLL_PRI PTHREAD_CANCEL_ASYNCHRONOUS
    PTHREAD_CANCEL_DEFERRED PTHREAD_CANCEL_DISABLE PTHREAD_CANCEL_ENABLE PTHREAD_CREATE_DETACHED
    PTHREAD_CREATE_JOINABLE PTHREAD_EXPLICIT_SCHED PTHREAD_INHERIT_SCHED
    PTHREAD_MUTEX_ADAPTIVE_NP PTHREAD_MUTEX_DEFAULT PTHREAD_MUTEX_ERRORCHECK
    PTHREAD_MUTEX_ERRORCHECK_NP PTHREAD_MUTEX_FAST_NP PTHREAD_MUTEX_NORMAL
    PTHREAD_MUTEX_RECURSIVE PTHREAD_MUTEX_RECURSIVE_NP PTHREAD_MUTEX_ROBUST
    PTHREAD_MUTEX_ROBUST_NP PTHREAD_MUTEX_STALLED PTHREAD_MUTEX_STALLED_NP
    PTHREAD_MUTEX_TIMED_NP PTHREAD_PRIO_INHERIT PTHREAD_PRIO_NONE PTHREAD_PRIO_PROTECT
    PTHREAD_PROCESS_PRIVATE PTHREAD_PROCESS_SHARED PTHREAD_RWLOCK_DEFAULT_NP
    PTHREAD_RWLOCK_PREFER_READER_NP PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP
    PTHREAD_RWLOCK_PREFER_WRITER_NP PTHREAD_SCOPE_PROCESS PTHREAD_SCOPE_SYSTEM P_ALL P_PGID
    P_PID P_PIDFD REG_EFL REG_ERR REG_TRAPNO RUN_ALL_TESTS SEGV_ACCADI SEGV_ACCERR SEGV_ADIDERR
    SEGV_ADIPERR SEGV_BNDERR SEGV_MAPERR SEGV_MTEAERR SEGV_MTESERR SEGV_PKUERR SIGEV_NONE
    SIGEV_SIGNAL SIGEV_THREAD SIGEV_THREAD_ID SI_ASYNCIO SI_ASYNCNL SI_DETHREAD SI_KERNEL
    SI_MESGQ SI_QUEUE SI_SIGIO SI_TIMER SI_TKILL SI_USER SS_DISABLE SS_ONSTACK TRAP_BRANCH
    TRAP_BRKPT TRAP_HWBKPT TRAP_TRACE TRAP_UNK a64l abi abort abs access acct active_reg_t alarm
    aligned_alloc alloca android_LogPriority android_errorWriteLog arc4random arc4random_buf
    arc4random_uniform asctime asctime_r asprintf at_quick_exit atexit atof atoi atol atoll
    atrace_begin_body atrace_end_body atrace_get_enabled_tags atrace_is_tag_enabled
    atrace_update_tags basename bcmp bcopy bind_textdomain_codeset bindtextdomain blkcnt64_t
    blkcnt_t blksize_t brk bsearch btowc buffer_handle_t bzero caddr_t calloc
    canonicalize_file_name chdir chmod chown chroot clearenv clearerr clearerr_unlocked clock
    clock_adjtime clock_getcpuclockid clock_getres clock_gettime clock_nanosleep clock_settime
    clock_t clockid_t clone close close_range closefrom comparison_fn_t confstr
    cookie_close_function_t cookie_io_functions_t cookie_read_function_t cookie_seek_function_t
    cookie_write_function_t copy_file_range cpu_set_t crypt ctermid ctime ctime_r cuserid
    daddr_t daemon daylight dcgettext dcngettext dev_t dgettext difftime div div_t dngettext
    dprintf drand48 drand48_data drand48_r dup dup2 dup3 duplocale dysize eaccess ecvt ecvt_r
    endusershell environ erand48 erand48_r error_t euidaccess execl execle execlp execv execve
    execveat execvp execvpe exit explicit_bzero faccessat fchdir fchmod fchmodat fchown fchownat
    fclose fcloseall fcvt fcvt_r fd_mask fd_set fdatasync fdopen feof feof_unlocked ferror
    ferror_unlocked fexecve fflush fflush_unlocked ffs ffsl ffsll fgetc fgetc_unlocked fgetpos
    fgetpos64 fgets fgets_unlocked fgetwc fgetwc_unlocked fgetws fgetws_unlocked fileno
    fileno_unlocked flockfile fmemopen fopen fopen64 fopencookie fork fpathconf fpos64_t fpos_t
    fpregset_t fprintf fputc fputc_unlocked fputs fputs_unlocked fputwc fputwc_unlocked fputws
    fputws_unlocked fread fread_unlocked free freelocale freopen freopen64 fsblkcnt64_t
    fsblkcnt_t fscanf fseek fseeko fseeko64 fsetpos fsetpos64 fsfilcnt64_t fsfilcnt_t fsid_t
    fstat fstat64 fstatat fstatat64 fsync ftell ftello ftello64 ftruncate ftruncate64
    ftrylockfile funlockfile futimens fwide fwprintf fwrite fwrite_unlocked fwscanf gcvt
    get_current_dir_name getc getc_unlocked getchar getchar_unlocked getcpu getcwd getdate
    getdate_err getdate_r getdelim getdomainname getdtablesize getegid getentropy getenv geteuid
    getgid getgroups gethostid gethostname getline getloadavg getlogin getlogin_r getopt
    getpagesize getpass getpgid getpgrp getpid getppid getpt getresgid getresuid getsid
    getsubopt gettext gettid getuid getumask getusershell getw getwc getwc_unlocked getwchar
    getwchar_unlocked getwd gid_t gmtime gmtime_r grantpt greg_t gregset_t group_member gsignal
    id_t idtype_t index initstate initstate_r ino64_t ino_t int16_t int32_t int64_t int8_t
    int_fast16_t int_fast32_t int_fast64_t int_fast8_t int_least16_t int_least32_t int_least64_t
    int_least8_t intmax_t intptr_t isalnum isalnum_l isalpha isalpha_l isascii isatty isblank
    isblank_l iscntrl iscntrl_l isctype isdigit isdigit_l isgraph isgraph_l islower islower_l
    isprint isprint_l ispunct ispunct_l isspace isspace_l isupper isupper_l iswalnum iswalnum_l
    iswalpha iswalpha_l iswblank iswblank_l iswcntrl iswcntrl_l iswctype iswctype_l iswdigit
    iswdigit_l iswgraph iswgraph_l iswlower iswlower_l iswprint iswprint_l iswpunct iswpunct_l
    iswspace iswspace_l iswupper iswupper_l iswxdigit iswxdigit_l isxdigit isxdigit_l itimerspec
    jrand48 jrand48_r key_t kill killpg l64a labs lchmod lchown lcong48 lcong48_r lconv ldiv
    ldiv_t link linkat llabs lldiv lldiv_t locale_t localeconv localtime localtime_r lockf
    lockf64 loff_t lrand48 lrand48_r lseek lseek64 lstat lstat64 malloc max_align_t mblen mbrlen
    mbrtowc mbsinit mbsnrtowcs mbsrtowcs mbstate_t mbstowcs mbtowc mcontext_t memccpy memchr
    memcmp memcpy memfrob memmem memmove mempcpy memrchr memset mkdir mkdirat mkdtemp mkfifo
    mkfifoat mknod mknodat mkostemp mkostemp64 mkostemps mkostemps64 mkstemp mkstemp64 mkstemps
    mkstemps64 mktemp mktime mode_t mrand48 mrand48_r nanosleep native_handle
    native_handle_clone native_handle_close native_handle_create native_handle_delete
    native_handle_t newlocale ngettext nice nlink_t nrand48 nrand48_r nullptr_t obstack
    obstack_printf obstack_vprintf off64_t off_t on_exit open_memstream open_wmemstream optarg
    opterr optind optopt pathconf pause pclose perror pid_t pipe pipe2 popen posix_memalign
    posix_openpt pread pread64 printf profil program_invocation_name
    program_invocation_short_name pselect psiginfo psignal pthread_atfork pthread_attr_destroy
    pthread_attr_getaffinity_np pthread_attr_getdetachstate pthread_attr_getguardsize
    pthread_attr_getinheritsched pthread_attr_getschedparam pthread_attr_getschedpolicy
    pthread_attr_getscope pthread_attr_getsigmask_np pthread_attr_getstack
    pthread_attr_getstackaddr pthread_attr_getstacksize pthread_attr_init
    pthread_attr_setaffinity_np pthread_attr_setdetachstate pthread_attr_setguardsize
    pthread_attr_setinheritsched pthread_attr_setschedparam pthread_attr_setschedpolicy
    pthread_attr_setscope pthread_attr_setsigmask_np pthread_attr_setstack
    pthread_attr_setstackaddr pthread_attr_setstacksize pthread_attr_t pthread_barrier_destroy
    pthread_barrier_init pthread_barrier_t pthread_barrier_wait pthread_barrierattr_destroy
    pthread_barrierattr_getpshared pthread_barrierattr_init pthread_barrierattr_setpshared
    pthread_barrierattr_t pthread_cancel pthread_clockjoin_np pthread_cond_broadcast
    pthread_cond_clockwait pthread_cond_destroy pthread_cond_init pthread_cond_signal
    pthread_cond_t pthread_cond_timedwait pthread_cond_wait pthread_condattr_destroy
    pthread_condattr_getclock pthread_condattr_getpshared pthread_condattr_init
    pthread_condattr_setclock pthread_condattr_setpshared pthread_condattr_t pthread_create
    pthread_detach pthread_equal pthread_exit pthread_getaffinity_np pthread_getattr_default_np
    pthread_getattr_np pthread_getconcurrency pthread_getcpuclockid pthread_getname_np
    pthread_getschedparam pthread_getspecific pthread_join pthread_key_create pthread_key_delete
    pthread_key_t pthread_kill pthread_mutex_clocklock pthread_mutex_consistent
    pthread_mutex_consistent_np pthread_mutex_destroy pthread_mutex_getprioceiling
    pthread_mutex_init pthread_mutex_lock pthread_mutex_setprioceiling pthread_mutex_t
    pthread_mutex_timedlock pthread_mutex_trylock pthread_mutex_unlock pthread_mutexattr_destroy
    pthread_mutexattr_getprioceiling pthread_mutexattr_getprotocol pthread_mutexattr_getpshared
    pthread_mutexattr_getrobust pthread_mutexattr_getrobust_np pthread_mutexattr_gettype
    pthread_mutexattr_init pthread_mutexattr_setprioceiling pthread_mutexattr_setprotocol
    pthread_mutexattr_setpshared pthread_mutexattr_setrobust pthread_mutexattr_setrobust_np
    pthread_mutexattr_settype pthread_mutexattr_t pthread_once pthread_once_t
    pthread_rwlock_clockrdlock pthread_rwlock_clockwrlock pthread_rwlock_destroy
    pthread_rwlock_init pthread_rwlock_rdlock pthread_rwlock_t pthread_rwlock_timedrdlock
    pthread_rwlock_timedwrlock pthread_rwlock_tryrdlock pthread_rwlock_trywrlock
    pthread_rwlock_unlock pthread_rwlock_wrlock pthread_rwlockattr_destroy
    pthread_rwlockattr_getkind_np pthread_rwlockattr_getpshared pthread_rwlockattr_init
    pthread_rwlockattr_setkind_np pthread_rwlockattr_setpshared pthread_rwlockattr_t
    pthread_self pthread_setaffinity_np pthread_setattr_default_np pthread_setcancelstate
    pthread_setcanceltype pthread_setconcurrency pthread_setname_np pthread_setschedparam
    pthread_setschedprio pthread_setspecific pthread_sigmask pthread_sigqueue
    pthread_spin_destroy pthread_spin_init pthread_spin_lock pthread_spin_trylock
    pthread_spin_unlock pthread_spinlock_t pthread_t pthread_testcancel pthread_timedjoin_np
    pthread_tryjoin_np pthread_yield ptrdiff_t ptsname ptsname_r putc putc_unlocked putchar
    putchar_unlocked putenv puts putw putwc putwc_unlocked putwchar putwchar_unlocked pwrite
    pwrite64 qecvt qecvt_r qfcvt qfcvt_r qgcvt qsort qsort_r quad_t quick_exit raise rand rand_r
    random random_data random_r rawmemchr re_compile_fastmap re_compile_pattern re_dfa_t
    re_match re_match_2 re_pattern_buffer re_registers re_search re_search_2 re_set_registers
    re_set_syntax re_syntax_options read readlink readlinkat realloc reallocarray realpath
    reg_errcode_t reg_syntax_t regcomp regerror regex_t regexec regfree register_t regmatch_t
    regoff_t remove rename renameat renameat2 revoke rewind rindex rmdir rpmatch rusage s_reg_t
    sbrk scanf sched_get_priority_max sched_get_priority_min sched_getaffinity sched_getcpu
    sched_getparam sched_getscheduler sched_param sched_rr_get_interval sched_setaffinity
    sched_setparam sched_setscheduler sched_yield secure_getenv seed48 seed48_r select setbuf
    setbuffer setdomainname setegid setenv seteuid setgid sethostid sethostname setlinebuf
    setlocale setlogin setns setpgid setpgrp setregid setresgid setresuid setreuid setsid
    setstate setstate_r setuid setusershell setvbuf sig_atomic_t sig_t sigabbrev_np sigaction
    sigaddset sigaltstack sigandset sigblock sigcontext sigdelset sigdescr_np sigemptyset
    sigevent sigevent_t sigfillset siggetmask sighandler_t sighold sigignore siginfo_t
    siginterrupt sigisemptyset sigismember signal sigorset sigpause sigpending sigprocmask
    sigqueue sigrelse sigreturn sigset sigset_t sigsetmask sigstack sigsuspend sigtimedwait
    sigval sigval_t sigwait sigwaitinfo size_t sleep snprintf socklen_t sprintf srand srand48
    srand48_r srandom srandom_r sscanf ssignal ssize_t stack_t stat stat64 statx statx_timestamp
    stderr stdin stdout stpcpy stpncpy strcasecmp strcasecmp_l strcasestr strcat strchr
    strchrnul strcmp strcoll strcoll_l strcpy strcspn strdup strerror strerror_l strerror_r
    strerrordesc_np strerrorname_np strfromd strfromf strfromf128 strfromf32 strfromf32x
    strfromf64 strfromf64x strfroml strfry strftime strftime_l strlen strncasecmp strncasecmp_l
    strncat strncmp strncpy strndup strnlen strpbrk strptime strptime_l strrchr strsep strsignal
    strspn strstr strtod strtod_l strtof strtof128 strtof128_l strtof32 strtof32_l strtof32x
    strtof32x_l strtof64 strtof64_l strtof64x strtof64x_l strtof_l strtok strtok_r strtol
    strtol_l strtold strtold_l strtoll strtoll_l strtoq strtoul strtoul_l strtoull strtoull_l
    strtouq strverscmp strxfrm strxfrm_l suseconds_t swab swprintf swscanf symlink symlinkat
    sync syncfs syscall sysconf system sysv_signal tcgetpgrp tcsetpgrp tempnam textdomain tgkill
    time time_t timegm timelocal timer_create timer_delete timer_getoverrun timer_gettime
    timer_settime timer_t timespec timespec_get timespec_getres timeval timex timezone tm
    tmpfile tmpfile64 tmpnam tmpnam_r toascii tolower tolower_l toupper toupper_l towctrans
    towctrans_l towlower towlower_l towupper towupper_l truncate truncate64 ttyname ttyname_r
    ttyslot tzname tzset u_char u_int u_int16_t u_int32_t u_int64_t u_int8_t u_long u_quad_t
    u_short ualarm ucontext_t uid_t uint uint16_t uint32_t uint64_t uint8_t uint_fast16_t
    uint_fast32_t uint_fast64_t uint_fast8_t uint_least16_t uint_least32_t uint_least64_t
    uint_least8_t uintmax_t uintptr_t ulong umask ungetc ungetwc unlink unlinkat unlockpt
    unsetenv unshare useconds_t uselocale ushort usleep utimensat va_list valloc vasprintf
    vdprintf vfork vfprintf vfscanf vfwprintf vfwscanf vhangup vprintf vscanf vsnprintf vsprintf
    vsscanf vswprintf vswscanf vwprintf vwscanf wait wait3 wait4 waitid waitpid wcpcpy wcpncpy
    wcrtomb wcscasecmp wcscasecmp_l wcscat wcschr wcschrnul wcscmp wcscoll wcscoll_l wcscpy
    wcscspn wcsdup wcsftime wcsftime_l wcslen wcsncasecmp wcsncasecmp_l wcsncat wcsncmp wcsncpy
    wcsnlen wcsnrtombs wcspbrk wcsrchr wcsrtombs wcsspn wcsstr wcstod wcstod_l wcstof wcstof128
    wcstof128_l wcstof32 wcstof32_l wcstof32x wcstof32x_l wcstof64 wcstof64_l wcstof64x
    wcstof64x_l wcstof_l wcstok wcstol wcstol_l wcstold wcstold_l wcstoll wcstoll_l wcstombs
    wcstoq wcstoul wcstoul_l wcstoull wcstoull_l wcstouq wcswcs wcswidth wcsxfrm wcsxfrm_l wctob
    wctomb wctrans wctrans_l wctrans_t wctype wctype_l wctype_t wcwidth wint_t wmemchr wmemcmp
    wmemcpy wmemmove wmempcpy wmemset wprintf write wscanf'''.split())

# The registers of a thread's saved context, which differ between the two.
ONLY_64_BIT = frozenset('''
    REG_CR2 REG_CSGSFS REG_OLDMASK REG_R10 REG_R11 REG_R12 REG_R13 REG_R14 REG_R15 REG_R8 REG_R9
    REG_RAX REG_RBP REG_RBX REG_RCX REG_RDI REG_RDX REG_RIP REG_RSI REG_RSP'''.split())
ONLY_32_BIT = frozenset('''
    REG_CS REG_DS REG_EAX REG_EBP REG_EBX REG_ECX REG_EDI REG_EDX REG_EIP REG_ES REG_ESI REG_ESP
    REG_FS REG_GS REG_SS REG_UESP'''.split())

FILE_SCOPE = BOTH | ONLY_64_BIT | ONLY_32_BIT
