#pragma once
// Registration of an implementation loaded by passthrough.

#include <hidl/HidlTransportSupport.h>
#include <utils/Errors.h>

#include <string>

namespace android {
namespace hardware {

// Loads the implementation of interfaceName ("<package>-impl.so", entry
// HIDL_FETCH_<interface>), checks that it is an expectInterfaceName and registers it as
// serviceName. Answers the registration status, or EXIT_FAILURE when no implementation loads.
__attribute__((warn_unused_result)) status_t registerPassthroughServiceImplementation(
    const std::string& interfaceName, const std::string& expectInterfaceName,
    const std::string& serviceName = "default");

template <class Interface, class ExpectInterface = Interface>
__attribute__((warn_unused_result)) status_t registerPassthroughServiceImplementation(
    const std::string& name = "default") {
    return registerPassthroughServiceImplementation(Interface::descriptor,
                                                    ExpectInterface::descriptor, name);
}

// Registers the passthrough implementation and serves calls on the calling thread.
template <class Interface, class ExpectInterface = Interface>
__attribute__((warn_unused_result)) status_t defaultPassthroughServiceImplementation(
    const std::string& name = "default", size_t maxThreads = 1) {
    configureRpcThreadpool(maxThreads, true);
    status_t result = registerPassthroughServiceImplementation<Interface, ExpectInterface>(name);
    if (result != OK) return result;
    joinRpcThreadpool();
    return UNKNOWN_ERROR;
}

}  // namespace hardware
}  // namespace android
