// The settings listener of the preset browsers: a change of a watched preset
// list item becomes the owner's event "shared-banks-update", posted through
// the owner's nearest event bridge so that the reload runs on the main
// thread. It may be told on any thread. Detaches itself when destroyed.
#pragma once

#include "Core/CAppData.h"
#include "Core/CString.h"

namespace qel {

template <class T>
class CSharedBanksListener : public CAppDataListener<T> {
public:
    ~CSharedBanksListener() override { this->listen(nullptr, nullptr); }
    void update(const CUpdateRecord*) override {
        if (T* owner = this->owner()) owner->postListenerEvent(CString(), "shared-banks-update", nullptr);
    }
};

}  // namespace qel
