// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <utility>
#include <variant>

// The outcome of an operation that can fail: a value or an error, never both.
// Wrappers over C libraries and parsers return one instead of throwing. Leaving one unread
// is a compiler warning: a caller acts on the failure, reports it, or says with discard()
// that nothing follows from it.
template <typename T, typename E> class [[nodiscard]] Result {
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    const E& error() const { return std::get<1>(m_state); }

private:
    template <std::size_t I, typename V>
    Result(std::in_place_index_t<I> index, V&& v)
        : m_state(index, std::forward<V>(v))
    {
    }

    std::variant<T, E> m_state;
};

// Drops a result on purpose: the one spelling for it, so that every outcome left unread
// can be found, and each call says beside it why nothing follows from a failure there.
template <typename T, typename E> void discard(Result<T, E>&&) { }
