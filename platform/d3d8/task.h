/*
 * Erases the type of a callable that takes a Backend& and keeps it behind a fixed 96-byte buffer.
 * The constructor picks one of two static function tables, for a callable stored in the buffer or
 * for a pointer to one on the heap, and calling, moving and destroying go through that table. A
 * null table pointer marks an empty task, and a move leaves its source in that state.
 */
#pragma once

// A move-only callable run on the GL thread: small captures stay inside the
// object, larger ones go to the heap.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace d3d8 {

class Backend;

class Task {
public:
    Task() = default;

    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
    Task(F&& function) // NOLINT: implicit on purpose, like std::function
    {
        using T = std::decay_t<F>;
        // The move must not throw because take() is noexcept and moves an inline callable; for a
        // heap one it only copies the pointer.
        if constexpr (sizeof(T) <= k_inline && alignof(T) <= alignof(std::max_align_t) &&
                      std::is_nothrow_move_constructible_v<T>) {
            new (m_storage) T(std::forward<F>(function));
            m_ops = &inline_ops<T>;
        } else {
            *reinterpret_cast<T**>(m_storage) = new T(std::forward<F>(function));
            m_ops = &heap_ops<T>;
        }
    }

    Task(Task&& other) noexcept { take(other); }
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    explicit operator bool() const { return m_ops != nullptr; }
    // Needs a non-empty task, as m_ops is not checked here; test with operator bool first.
    void operator()(Backend& backend) { m_ops->invoke(m_storage, backend); }

private:
    static constexpr std::size_t k_inline = 96;

    struct Ops {
        void (*invoke)(void* storage, Backend& backend);
        void (*move)(void* target, void* source);
        void (*destroy)(void* storage);
    };

    template <class T>
    static constexpr Ops inline_ops = {
        [](void* s, Backend& b) { (*static_cast<T*>(s))(b); },
        [](void* t, void* s) {
            new (t) T(std::move(*static_cast<T*>(s)));
            // Ends the moved-from object here, because take() clears the source's m_ops and its
            // reset() then skips destroy.
            static_cast<T*>(s)->~T();
        },
        [](void* s) { static_cast<T*>(s)->~T(); },
    };

    // The buffer holds just a T*, so a move copies the pointer and with it the ownership.
    template <class T>
    static constexpr Ops heap_ops = {
        [](void* s, Backend& b) { (**static_cast<T**>(s))(b); },
        [](void* t, void* s) { *static_cast<T**>(t) = *static_cast<T**>(s); },
        [](void* s) { delete *static_cast<T**>(s); },
    };

    // Expects this task to be empty, since it overwrites m_storage without destroying what is
    // there.
    void take(Task& other) noexcept
    {
        if (!other.m_ops)
            return;
        other.m_ops->move(m_storage, other.m_storage);
        m_ops = other.m_ops;
        other.m_ops = nullptr;
    }

    void reset() noexcept
    {
        if (m_ops)
            m_ops->destroy(m_storage);
        m_ops = nullptr;
    }

    alignas(std::max_align_t) unsigned char m_storage[k_inline];
    const Ops* m_ops = nullptr;
};

}
