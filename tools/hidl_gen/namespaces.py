"""Names the headers of the generated code take in the namespaces a package's name can enter, as
the compiler of the build sees them (64-bit and 32-bit) through a package's generated sources and
test header. Each part of a package's name is a namespace inside the one its earlier parts name
(file scope for the first, where file_scope.py lists what is declared). A part cannot have the name
of something else declared in that namespace, nor of a name the headers look up unqualified from
within it and find beyond it: a header read after the package's would find the package's namespace
instead. A package whose own namespace is one of these declares none of their names there. Names
refused wherever they stand (a leading underscore, the macros of macros.py, the C types of
names.py) are left out."""

# Declared in a namespace as something other than a namespace.
DECLARED = {
    'android': frozenset('''
        ALREADY_EXISTS BAD_INDEX BAD_TYPE BAD_VALUE DEAD_OBJECT FAILED_TRANSACTION FDS_NOT_ALLOWED
        INVALID_OPERATION NAME_NOT_FOUND NOT_ENOUGH_DATA NO_ERROR NO_INIT NO_MEMORY OK
        PERMISSION_DENIED RefBase TIMED_OUT UNEXPECTED_NULL UNKNOWN_ERROR UNKNOWN_TRANSACTION
        WOULD_BLOCK add_sysprop_change_callback report_sysprop_change sp status_t
        sysprop_change_callback wp'''.split()),
    'android::hardware': frozenset('''
        BHwBinder BpHwBinder BpHwRefBase BpInterface FlatParcel IBinder IInterface Parcel
        ProcessState Return SchedPrio Status TransactCallback Void configureRpcThreadpool
        defaultServiceManager fromBinder getOrCreateCachedBinder hidl_array
        hidl_binder_death_recipient hidl_death_recipient hidl_handle hidl_string hidl_string_compare
        hidl_vec interfacesEqual joinRpcThreadpool readEmbeddedFromParcel readFromParcel
        writeEmbeddedToParcel writeToParcel'''.split()),
    'android::hardware::details': frozenset('''
        BnConstructorMap BnMap BsConstructorMap ConcurrentMap HidlInstrumentor TaskRunner WireAccess
        canCastInterface castInterface childSize debuggable gBnMap getBnConstructorMap
        getBsConstructorMap getMinSchedulerPolicy getPidIfSharable getRawServiceInternal
        getRequestingSid getServiceInternal hidl_pointer logAlwaysFatal loopbackProxy
        makeLoopbackBinder registerAsServiceInternal returnStatusFatal return_status wrapPassthrough
        wrapPassthroughInternal'''.split()),
    'android::hidl::base::V1_0': frozenset('BnHwBase BpHwBase DebugInfo IBase'.split()),
    'android::hidl::manager::V1_0': frozenset('IServiceManager IServiceNotification'.split()),
    'hidl_machinery': frozenset('''
        BnHwBase EmbeddedRead EmbeddedWrite HasEmbeddedWriter IBase IBinder IInterface IsArray
        IsInterface IsVec OK Parcel ProxyDeathRecipients Return Status StubCall TraceSection
        TransactCallback addOnewayTask answerHashChain callDirect callNoResult callOneway
        callWithResults callbackFatal cannotWrap cannotWrapStatus configureStub enterFactories
        eraseFactories finishTransact forgetStub hidl_array hidl_handle hidl_string hidl_vec
        kIsScalar makeStub makeWrapper needsEmbedded passDirect passNoResult passResult queueOneway
        readBuffered readEmbedded readHandle readInterface readScalar registerForNotifications
        sendRequest shareSection sp status_t walkEmbedded wrapArgument wrapResult writeBuffered
        writeEmbedded writeHandle writeInterface writeScalar writeValue writeValues'''.split()),
    'hidl_package_testing': frozenset('''
        Answer CallLog CodeRecorder Described InterfaceTable MethodCase PrintTo RecordLayout Shape
        answer directProxy expectAnswersExactlyOnce expectCallbacksAnswerOnce
        expectIdentityOnEverySide expectInterface expectOkStatus expectRecordLayouts
        expectUnknownCodes hashOf kBaseDescriptor kBaseHash transactRaw'''.split()),
    'hwtransport': frozenset('''
        Binder BufferObject FlatPayload FlatTables HandleObject LocalObject Payload
        RemoteObject'''.split()),
    'proto2': frozenset('MessageLite'.split()),
    'testing': frozenset('''
        AddGlobalTestEnvironment AssertPred1Helper AssertPred2Helper AssertPred3Helper
        AssertPred4Helper AssertPred5Helper AssertionException AssertionFailure AssertionResult
        AssertionSuccess Bool Combine ContainsRegex DoubleLE EmptyTestEventListener Environment Eq
        ExitedWithCode FLAGS_gtest_also_run_disabled_tests FLAGS_gtest_break_on_failure
        FLAGS_gtest_brief FLAGS_gtest_catch_exceptions FLAGS_gtest_color
        FLAGS_gtest_death_test_style FLAGS_gtest_fail_fast FLAGS_gtest_filter FLAGS_gtest_flagfile
        FLAGS_gtest_install_failure_signal_handler FLAGS_gtest_internal_run_death_test
        FLAGS_gtest_list_tests FLAGS_gtest_output FLAGS_gtest_print_time FLAGS_gtest_print_utf8
        FLAGS_gtest_random_seed FLAGS_gtest_recreate_environments_when_repeating FLAGS_gtest_repeat
        FLAGS_gtest_show_internal_stack_frames FLAGS_gtest_shuffle FLAGS_gtest_stack_trace_depth
        FLAGS_gtest_stream_result_to FLAGS_gtest_throw_on_failure FloatLE Ge Gt InitGoogleTest
        IsNotSubstring IsSubstring KilledBySignal Le Lt MakeMatcher MakePolymorphicMatcher
        MatchResultListener Matcher MatcherDescriberInterface MatcherInterface MatchesRegex Message
        Ne PolymorphicMatcher PrintToString PrintToStringParamName Range RegisterTest ScopedTrace
        StaticAssertTypeEq TempDir Test TestCase TestEventListener TestEventListeners TestInfo
        TestParamInfo TestPartResult TestPartResultArray TestPartResultReporterInterface
        TestProperty TestResult TestSuite TestWithParam TimeInMillis TypedEq Types UnitTest Values
        ValuesIn WithParamInterface get kMaxStackTraceDepth make_tuple tuple tuple_element
        tuple_size'''.split()),
    'testing::internal': frozenset('''
        AlwaysFalse AlwaysTrue Any AnyEq AnyGe AnyGt AnyLe AnyLt AnyNe AppendUserMessage
        ArrayAwareFind ArrayEq AssertHelper BiggestInt BoolFromGTestEnv
        CanonicalizeForStdLibVersioning CaptureStderr CaptureStdout CartesianProductGenerator
        CartesianProductHolder CheckedDowncastToActualType ClearInjectableArgvs CmpHelperEQ
        CmpHelperEQFailure CmpHelperFloatingPointEQ CmpHelperGE CmpHelperGT CmpHelperLE CmpHelperLT
        CmpHelperNE CmpHelperOpFailure CmpHelperSTRCASEEQ CmpHelperSTRCASENE CmpHelperSTREQ
        CmpHelperSTRNE CodeLocation ComparisonBase ConstCharPtr ConstRef ContainerPrinter
        ConvertibleToIntegerPrinter ConvertibleToStringViewPrinter CopyArray DeathTest
        DeathTestFactory DefaultDeathTestFactory DefaultGlobalTestPartResultReporter
        DefaultNameGenerator DefaultParamName DeleteThreadLocalValue Double DoubleNearPredFormat
        DoubleSequence DownCast_ DummyMatchResultListener ElemFromList ElemFromListImpl EqFailure
        EqHelper EqMatcher ExecDeathTest ExitedUnsuccessfully FallbackPrinter FilePath
        FinalSuccessChecker FindFirstPrinter FlatTuple FlatTupleBase FlatTupleConstructTag
        FlatTupleElemBase Float FloatingPoint FlushInfoLog FormatCompilerIndependentFileLocation
        FormatFileLocation FormatForComparison FormatForComparisonFailureMessage FuchsiaDeathTest
        FunctionPointerPrinter GTestFlagSaver GTestLog GTestLogSeverity GTestMutexLock GeMatcher
        GenerateNames GenerateNamesRecursively GenerateTypeList GetArgvs
        GetBoolAssertionFailureMessage GetCapturedStderr GetCapturedStdout
        GetCurrentOsStackTraceExceptTop GetFileSize GetIgnoredParameterizedTestSuites
        GetInjectableArgvs GetNotDefaultOrNull GetPrefixUntilComma GetTestTypeId GetThreadCount
        GetTypeId GetTypeName GetUnitTestImpl GoogleTestFailureException GtMatcher
        HasDebugStringAndShortDebugString HasNewFatalFailureHelper Ignore IgnoredValue ImplicitCast_
        InDeathTestChild IndexSequence IndexSequenceFor InsertSyntheticTestCase
        InstantiateTestCase_P_IsDeprecated InstantiateTypedTestCase_P_IsDeprecated Int32FromGTestEnv
        InternalRunDeathTestFlag IsAlNum IsAlpha IsContainer IsContainerTest IsDigit IsHashTable
        IsLower IsNotContainer IsRecursiveContainer IsRecursiveContainerImpl IsSpace IsTrue IsUpper
        IsXDigit LeMatcher LogToStderr LtMatcher MakeAndRegisterTestInfo MakeDeathTestMatcher
        MakeIndexSequence MakeIndexSequenceImpl MarkAsIgnored MatcherBase MatchesRegexMatcher Mutex
        MutexBase MutexLock NameGeneratorSelector NativeArray NeMatcher NeverThrown NoExecDeathTest
        None Notification Nullopt Optional OutputFlagAlsoCheckEnvVar ParamGenerator
        ParamGeneratorInterface ParamIterator ParamIteratorInterface ParameterizedTestCaseInfo
        ParameterizedTestFactory ParameterizedTestSuiteInfo ParameterizedTestSuiteInfoBase
        ParameterizedTestSuiteRegistry ParseInt32 ParseInternalRunDeathTestFlag PointerPrinter
        PrintBytesInObjectTo PrintRawArrayTo PrintSmartPointer PrintStringTo PrintTo PrintTupleTo
        PrintU16StringTo PrintU32StringTo PrintWideStringTo PrintWithFallback ProtobufPrinter
        ProxyTypeList RE Random RangeGenerator RawBytesPrinter ReadEntireFile
        RegisterTypeParameterizedTestSuite RegisterTypeParameterizedTestSuiteInstantiation
        RegisterTypedTestCase_P_IsDeprecated RelationToSourceCopy RelationToSourceReference
        ReportFailureInUnknownLocation ReportInvalidTestSuiteType Secret SetInjectableArgvs
        SetUpTearDownSuiteFuncType SetUpTestSuiteFunc SharedPayload SharedPayloadBase SkipComma
        SkipPrefix SplitString StreamMatchResultListener StreamableToString StreamingListenerTest
        String StringFromGTestEnv StringLike StringStreamToString StringView Strings
        StripTrailingSpaces SuiteApiResolver TearDownTestSuiteFunc TemplateSel Templates
        TersePrintPrefixToStrings TestEventListenersAccessor TestEventRepeater TestFactoryBase
        TestFactoryImpl TestInfoImpl TestMetaFactory TestMetaFactoryBase TestNotEmpty
        TestResultAccessor ThreadFuncWithCLinkage ThreadLocal ThreadLocalValueHolderBase
        ThreadWithParam ThreadWithParamBase TimeInMillis ToLower ToUpper TraceInfo TrueWithString
        TypeId TypeIdHelper TypeParameterizedTest TypeParameterizedTestSuite
        TypeParameterizedTestSuiteRegistry TypeWithSize TypedTestCaseIsDeprecated
        TypedTestCasePState TypedTestCase_P_IsDeprecated TypedTestSuitePState Types UnitTestImpl
        UnitTestRecordPropertyTestHelper UniversalPrint UniversalPrintArray UniversalPrinter
        UniversalTersePrint UniversalTersePrintTupleFieldsToStrings UniversalTersePrinter ValueArray
        ValuesInIteratorRangeGenerator Variant VoidifyPointer WindowsDeathTest faketype
        is_proxy_type_list kDeathTestStyleFlag kDeathTestUseFork kInternalRunDeathTestFlag
        kMaxBiggestInt kStackTraceMarker'''.split()),
    'testing::internal::edit_distance': frozenset('''
        CalculateOptimalEdits CreateUnifiedDiff EditType kAdd kMatch kRemove kReplace'''.split()),
    'testing::internal::internal_stream_operator_without_lexical_name_lookup': frozenset('''
        LookupBlocker StreamPrinter'''.split()),
    'testing::internal::posix': frozenset('''
        Abort ChDir Close DoIsATTY FClose FDOpen FOpen FReopen FileNo GetEnv IsATTY IsDir Read RmDir
        Stat StatStruct StrCaseCmp StrDup StrError Write'''.split()),
}

# Looked up unqualified from within a namespace or one inside it ('' for file scope), and found
# beyond it or, for calls, by their arguments' types alone.
LOOKED_UP = {
    '': frozenset('flush readEmbeddedFromParcel writeEmbeddedToParcel'.split()),
    'android': frozenset('memcpy native_handle_t pid_t strlen uintptr_t'.split()),
    'android::hardware': frozenset('''
        BAD_VALUE DEAD_OBJECT NOT_ENOUGH_DATA OK UNEXPECTED_NULL memcpy native_handle_t pid_t sp
        status_t strlen uintptr_t wp'''.split()),
    'android::hardware::details': frozenset('''
        BHwBinder DEAD_OBJECT IBinder Return SchedPrio Status getOrCreateCachedBinder hidl_handle
        hidl_string hidl_vec native_handle_t pid_t sp status_t wp'''.split()),
    'hidl_machinery': frozenset('''
        atrace_begin_body atrace_end_body atrace_get_enabled_tags native_handle_t
        readEmbeddedFromParcel writeEmbeddedToParcel'''.split()),
    'hidl_package_testing': frozenset('fflush fprintf stderr'.split()),
    'testing': frozenset('''
        FILE abi abort chdir close fclose fdopen fflush fileno fopen fprintf free freopen getenv
        isalnum isalpha isatty isdigit islower isspace isupper isxdigit pthread_create pthread_equal
        pthread_getspecific pthread_join pthread_key_create pthread_key_delete pthread_key_t
        pthread_mutex_destroy pthread_mutex_init pthread_mutex_lock pthread_mutex_t
        pthread_mutex_unlock pthread_self pthread_setspecific pthread_t ptrdiff_t read regex_t rmdir
        stat stderr strcasecmp strchr strdup strerror strlen tolower toupper write'''.split()),
    'testing::internal': frozenset('''
        AssertionFailure AssertionResult AssertionSuccess ContainsRegex FILE MatchResultListener
        Matcher MatcherInterface Message PrintToString Test TestInfo TestParamInfo TestPartResult
        UnitTest ValuesIn abi abort chdir close fclose fdopen fflush fileno fopen fprintf free
        freopen getenv internal isalnum isalpha isatty isdigit islower isspace isupper isxdigit
        pthread_create pthread_equal pthread_getspecific pthread_join pthread_key_create
        pthread_key_delete pthread_key_t pthread_mutex_destroy pthread_mutex_init pthread_mutex_lock
        pthread_mutex_t pthread_mutex_unlock pthread_self pthread_setspecific pthread_t ptrdiff_t
        read regex_t rmdir stat stderr strcasecmp strchr strdup strerror strlen tolower toupper
        write'''.split()),
    'testing::internal::posix': frozenset('''
        FILE abort chdir close fclose fdopen fileno fopen freopen getenv isatty read rmdir stat
        strcasecmp strdup strerror write'''.split()),
}
