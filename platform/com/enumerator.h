#pragma once

#include "platform/com/com_object.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace com {

/// An IEnumXxx over a snapshot of items taken when it was made. Next hands
/// out Hand::give(item) for each item and stops early when that gives null;
/// clones share no position with their source.
template <class Enum, const IID& Id, class Item, class Out, class Hand>
class SnapshotEnumerator final : public UnknownImpl<Enum, Id> {
public:
    explicit SnapshotEnumerator(std::vector<Item> items, size_t position = 0)
        : m_items(std::move(items))
        , m_position(position)
    {
    }
    HRESULT Next(ULONG count, Out** out, ULONG* fetched) override
    {
        if (!out)
            return E_POINTER;
        ULONG given = 0;
        for (; given < count && m_position < m_items.size(); ++given) {
            out[given] = Hand::give(m_items[m_position++]);
            if (!out[given])
                break;
        }
        if (fetched)
            *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override
    {
        m_position = std::min(m_items.size(), m_position + count);
        return m_position < m_items.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(Enum** copy) override
    {
        if (!copy)
            return E_POINTER;
        *copy = new SnapshotEnumerator(m_items, m_position);
        return S_OK;
    }

private:
    ~SnapshotEnumerator() = default;
    std::vector<Item> m_items;
    size_t m_position;
};

/// Hands out a held interface with a reference of its own.
struct HandReference {
    template <class T>
    static T* give(const ComPtr<T>& item)
    {
        return item.copy();
    }
};

}
