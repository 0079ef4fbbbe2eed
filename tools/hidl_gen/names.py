"""Names a definition may not declare: those the generated C++ could not carry, and those the
generated code keeps for itself."""

from file_scope import FILE_SCOPE
from macros import COMMAND_LINE, FUNCTION_LIKE, OBJECT_LIKE

CPP_KEYWORDS = frozenset('''
    alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
    char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
    co_return co_yield decltype default delete do double dynamic_cast else enum explicit export
    extern false float for friend goto if inline int long mutable namespace new noexcept not
    not_eq nullptr operator or or_eq private protected public register reinterpret_cast requires
    return short signed sizeof static static_assert static_cast struct switch template this
    thread_local throw true try typedef typeid typename union unsigned using virtual void volatile
    wchar_t while xor xor_eq'''.split())

# Members of every interface class, proxy and wrapper, their bases' included: a method or nested
# type of the same name would hide or override one of them.
MEMBER_NAMES = frozenset('''
    descriptor isRemote castFrom getService tryGetService registerAsService
    registerForNotifications Pure addOnewayTask mImpl mOnewayQueue onTransact getImpl
    checkSubclass asBinder onAsBinder remote configureInstrumentation isInstrumentationEnabled
    instrumentationPackage instrumentationInterface incStrong decStrong forceIncStrong
    getStrongCount createWeak getWeakRefs weakref_type extendObjectLifetime onFirstRef
    onLastStrongRef onIncStrongAttempted onLastWeakRef'''.split())

# Members of the test header's default implementation of an interface, which package tests use:
# its own, and its call log's. A method of one's name would hide it; a nested type named as one of
# the call log's would make it ambiguous (the implementation's own hides the type instead).
DEFAULT_MEMBER_NAMES = frozenset(['how'])
CALL_LOG_MEMBER_NAMES = frozenset(['record', 'calls', 'clear'])

# The test framework, which the generated test header includes, begins its own macros so.
TEST_FRAMEWORK_PREFIXES = ('GTEST_', 'GOOGLETEST_')

# Names of the package's namespace the generated code declares besides the package's own.
NAMESPACE_NAMES = frozenset(['hidl_testing'])

# Declared at file scope by the generated code: the functions that load and unload a package.
FILE_SCOPE_NAMES = frozenset(['static_constructor', 'static_destructor'])


def why_reserved(name, called=False, file_scope=False):
    """Why no declaration, wherever it stands, may have this name; None when one may. called:
    the generated code writes a parenthesis after the name; file_scope: it declares the name at
    file scope (a package's outermost namespace)."""
    if name in CPP_KEYWORDS:
        return '%s is a C++ keyword' % name
    if name in OBJECT_LIKE or (called and name in FUNCTION_LIKE):
        return '%s is a macro of the headers the generated code includes' % name
    if name in COMMAND_LINE:
        return '%s is a macro a build configuration defines' % name
    if file_scope and name in FILE_SCOPE:
        return '%s is declared at file scope by the headers the generated code includes' % name
    if file_scope and name in FILE_SCOPE_NAMES:
        return '%s is a name the generated code reserves' % name
    if name.startswith(TEST_FRAMEWORK_PREFIXES):
        return '%s has a prefix the test framework keeps for its macros' % name
    # The generated code's own names begin with an underscore, and C++ keeps those with two in a
    # row; it names the standard library unqualified.
    if name.startswith('_') or '__' in name or name == 'std':
        return '%s is a name the generated code reserves' % name
    return None
