// Typed attribute values and the ordered attribute map of objects and events.
// A value keeps one assigned type and caches its conversions to the others.
#pragma once

#include <cstdint>

#include "Core/CErrorTrace.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qel {

class CObject;
class CAttrValue;

// Attribute handler of a class: runs on the object after the value changed.
using AttrHandler = CErrorTrace* (*)(CObject* object, CAttrValue* value);

class CAttrValue {
public:
    enum Type : uint8_t { kBool = 0, kDouble = 1, kInt = 2, kText = 3, kPointer = 4, kEmpty = 5 };
    enum Bits : uint8_t {
        kHasBool = 1,
        kHasDouble = 2,
        kHasInt = 4,
        kHasText = 8,
        kHasPointer = 16,
        kQueued = 32,
        kHandlerLooked = 64,
    };

    CAttrValue() = default;
    CAttrValue(const CAttrValue& o) { copyFrom(o); }
    CAttrValue& operator=(const CAttrValue& o) {
        if (this != &o) copyFrom(o);
        return *this;
    }

    // Setters keep only the queued and handler bits and cache the new type.
    void setBool(bool v);
    void setDouble(double v);
    void setInt(int32_t v);
    void setString(const CString& v);  // always text (empty text included)
    void setPointer(void* p);
    void setEmpty();
    // Integer when the text is exactly the decimal of an integer, bool for
    // "true"/"false", text when not empty, else the empty type.
    void setText(const CString& text);
    // Copies the type and every cached representation; the queued and
    // handler bits of this value stay.
    void assignValue(const CAttrValue& o);

    // Conversions: false on failure (nothing is cached then).
    bool toBool(bool& out) const;
    bool toDouble(double& out) const;
    bool toInt(int32_t& out) const;
    bool toText(CString& out) const;
    bool toPointer(void*& out) const;

    bool getBool(bool def = false) const;
    double getDouble(double def = 0.0) const;
    int32_t getInt(int32_t def = 0) const;
    CString getString() const;  // empty when the value does not convert
    void* getPointer() const;

    Type type() const { return static_cast<Type>(m_type); }
    uint8_t bits() const { return m_bits; }
    bool isEmpty() const { return m_type == kEmpty; }

    // Deferred-handler bookkeeping of the owning object.
    CAttrValue* nextQueued() const { return m_nextQueued; }
    void setNextQueued(CAttrValue* v) { m_nextQueued = v; }
    AttrHandler handler() const { return m_handler; }
    void setHandler(AttrHandler h) {
        m_handler = h;
        m_bits |= kHandlerLooked;
    }
    void setQueued(bool q) {
        if (q)
            m_bits |= kQueued;
        else
            m_bits &= static_cast<uint8_t>(~kQueued);
    }

private:
    void copyFrom(const CAttrValue& o);
    void resetTo(Type t, uint8_t cacheBit) {
        m_type = t;
        m_bits = static_cast<uint8_t>((m_bits & (kQueued | kHandlerLooked)) | cacheBit);
    }

    CAttrValue* m_nextQueued = nullptr;
    AttrHandler m_handler = nullptr;
    mutable double m_real = 0.0;
    void* m_pointer = nullptr;
    mutable int32_t m_integer = 0;
    mutable CString m_text;
    mutable bool m_flag = false;
    uint8_t m_type = kEmpty;
    mutable uint8_t m_bits = 0;
};

// Attribute name to value, in character-code order of the names.
class CAttrMap {
public:
    using Map = CStringMap<CAttrValue>;
    using Node = Map::Node;

    CAttrMap() = default;
    CAttrMap(const CAttrMap& o) { assign(o); }
    CAttrMap& operator=(const CAttrMap& o) {
        if (this != &o) assign(o);
        return *this;
    }

    // The value of the name, created empty when missing.
    CAttrValue* findOrAdd(const CString& name) { return &m_map.findOrInsert(name)->value; }
    CAttrValue* find(const CString& name) const { return m_map.get(name); }
    bool has(const CString& name) const { return m_map.find(name) != nullptr; }
    static void setText(CAttrValue* value, const CString& text) { value->setText(text); }

    // Convenience setters for code that builds event or creation attributes.
    void setText(const CString& name, const CString& text) { findOrAdd(name)->setText(text); }
    void setString(const CString& name, const CString& text) { findOrAdd(name)->setString(text); }
    void setInt(const CString& name, int32_t v) { findOrAdd(name)->setInt(v); }
    void setDouble(const CString& name, double v) { findOrAdd(name)->setDouble(v); }
    void setPointer(const CString& name, void* p) { findOrAdd(name)->setPointer(p); }
    // Typed reads: `def` (empty text) when the name is missing or its value
    // does not convert.
    CString getString(const CString& name) const {
        CAttrValue* v = find(name);
        return v ? v->getString() : CString();
    }
    int32_t getInt(const CString& name, int32_t def = 0) const {
        CAttrValue* v = find(name);
        return v ? v->getInt(def) : def;
    }
    bool getBool(const CString& name, bool def = false) const {
        CAttrValue* v = find(name);
        return v ? v->getBool(def) : def;
    }
    // `def` also when the number is not finite.
    double getDouble(const CString& name, double def = 0.0) const;
    // The same readers on an event's attributes, which may be null.
    static bool getBool(const CAttrMap* attrs, const char* name) { return attrs && attrs->getBool(CString(name)); }
    static double getDouble(const CAttrMap* attrs, const char* name) {
        return attrs ? attrs->getDouble(CString(name)) : 0.0;
    }

    bool remove(const CString& name) { return m_map.remove(name); }
    void clear() { m_map.clear(); }
    // Copies every entry; the copies carry no queue or handler state.
    void assign(const CAttrMap& o);

    int32_t count() const { return m_map.count(); }
    bool isEmpty() const { return m_map.isEmpty(); }
    Node* first() const { return m_map.first(); }
    static Node* next(Node* n) { return Map::next(n); }
    Map::Iterator begin() const { return m_map.begin(); }
    Map::Iterator end() const { return m_map.end(); }

private:
    Map m_map;
};

}  // namespace qel
