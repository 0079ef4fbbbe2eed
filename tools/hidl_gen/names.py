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

# C types the generated code names unqualified: the integer types in every signature and record it
# writes, size_t in a package's namespace only. Declared where that code looks them up, a name of
# theirs would be found instead of the type.
C_INTEGER_TYPES = frozenset(['int8_t', 'uint8_t', 'int16_t', 'uint16_t', 'int32_t', 'uint32_t',
                             'int64_t', 'uint64_t'])
C_NAMESPACE_TYPES = C_INTEGER_TYPES | {'size_t'}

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


# Where a declared name stands, for the C types the generated code names there.
IN_NAMESPACE = 'namespace'  # a part of a package's name, a declaration of a package
IN_CLASS = 'class'  # a member of an interface or record, a result (named in its callback's type)


def why_hides_c_type(name, where):
    """Why a declaration may not have this name where it stands (IN_NAMESPACE or IN_CLASS); None
    when it may."""
    if name in (C_NAMESPACE_TYPES if where == IN_NAMESPACE else C_INTEGER_TYPES):
        return '%s is a C type the generated code names' % name
    return None
