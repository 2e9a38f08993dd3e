#include "app/FontConfigWarmUp.h"

#include <dlfcn.h>

namespace tavimbo {

namespace {

using InitFunction = int (*)();

// fontconfig's FcInit in the copy the process already holds (the one Qt
// draws its fonts with), or null: no library is loaded for this.
InitFunction loadedFontconfigInit()
{
    void* library = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return nullptr;
    auto* init = reinterpret_cast<InitFunction>(dlsym(library, "FcInit"));
    dlclose(library);  // only this reference: Qt's dependency keeps it loaded
    return init;
}

}  // namespace

FontConfigWarmUp::FontConfigWarmUp()
{
    if (InitFunction init = loadedFontconfigInit())
        worker_ = std::thread([init] { init(); });
}

FontConfigWarmUp::~FontConfigWarmUp() { wait(); }

void FontConfigWarmUp::wait()
{
    if (worker_.joinable())
        worker_.join();
}

}  // namespace tavimbo
