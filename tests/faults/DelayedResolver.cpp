// Preloaded into a test, this stands in for a name server that answers late: a lookup of a name
// under "delayed.test" waits CORLUNE_RESOLVER_DELAY_MS (25 s unless set) and then finds nothing,
// as glibc does after its attempts run out. Every other lookup goes to the system's resolver.
#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace {

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

bool isDelayedName(const char* node) {
    if (!node)
        return false;
    const std::string_view name(node);
    return name == "delayed.test" || name.ends_with(".delayed.test");
}

std::chrono::milliseconds delay() {
    const char* setting = std::getenv("CORLUNE_RESOLVER_DELAY_MS");
    return std::chrono::milliseconds(setting ? std::atol(setting) : 25000);
}

} // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    if (isDelayedName(node)) {
        std::this_thread::sleep_for(delay());
        return EAI_NONAME;
    }
    static const auto next = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!next)
        return EAI_SYSTEM;
    return next(node, service, hints, result);
}
