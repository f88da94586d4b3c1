// Reference counting and interface lookup for our VST3 objects.
#pragma once

#include <atomic>
#include <type_traits>

#include "Audio/VST/VstBase.h"

namespace qel {
namespace vst {

// An object implementing the interfaces Is... (the first one gives the FUnknown
// identity). The count starts at 1 and is atomic; the release that reaches 0
// deletes the object through its virtual destructor, so the most derived
// class's operator delete runs. queryInterface answers FUnknown, every Is::iid
// and the ids of their bases IPluginBase, IPluginFactory and IPluginFactory2;
// a derived class answers more through findInterface. All interface pointers of
// the object answer the same set.
template <class... Is>
class CVstUnknown : public Is... {
public:
    static_assert(sizeof...(Is) > 0, "at least one interface");

    tresult queryInterface(const TUID id, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = id ? findInterface(id) : nullptr;
        if (!*obj) return kNoInterface;
        addRef();
        return kResultOk;
    }

    uint32 addRef() override { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    uint32 release() override {
        const uint32 count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0) delete this;
        return count;
    }

    uint32 getRefCount() const { return m_refCount.load(std::memory_order_relaxed); }

protected:
    CVstUnknown() = default;
    CVstUnknown(const CVstUnknown&) = delete;
    CVstUnknown& operator=(const CVstUnknown&) = delete;
    virtual ~CVstUnknown() = default;

    // The sub-object answering id without adding a reference, or null.
    virtual void* findInterface(const char* id) {
        if (iidEqual(id, FUnknown::iid.bytes)) return identity();
        void* found = nullptr;
        ((found = found ? found : matchOwn<Is>(id)), ...);
        if (!found) found = matchBase<IPluginBase>(id);
        if (!found) found = matchBase<IPluginFactory>(id);
        if (!found) found = matchBase<IPluginFactory2>(id);
        return found;
    }

    FUnknown* identity() { return static_cast<FUnknown*>(static_cast<First*>(this)); }

private:
    template <class F, class...>
    struct FirstOf {
        using type = F;
    };
    using First = typename FirstOf<Is...>::type;

    template <class I>
    void* matchOwn(const char* id) {
        return iidEqual(id, I::iid.bytes) ? static_cast<I*>(this) : nullptr;
    }

    // A base interface is reached through the first of Is... that derives from it.
    template <class Base>
    void* matchBase(const char* id) {
        if (!iidEqual(id, Base::iid.bytes)) return nullptr;
        void* found = nullptr;
        ((found = found ? found : viaInterface<Base, Is>()), ...);
        return found;
    }

    template <class Base, class I>
    void* viaInterface() {
        if constexpr (std::is_base_of_v<Base, I>) {
            return static_cast<Base*>(static_cast<I*>(this));
        } else {
            return nullptr;
        }
    }

    std::atomic<uint32> m_refCount{1};
};

}  // namespace vst
}  // namespace qel
