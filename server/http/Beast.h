#pragma once

// Boost.Beast and Asio with the aliases the transport uses. <utility> comes first: Asio
// 1.74's awaitable uses std::exchange without including it.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <exception>
#include <memory>

namespace corvane::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Runs `fn` on the blocking pool and resumes the awaiting coroutine on its own executor
// with the result (or the exception `fn` threw).
template<typename F> auto runBlocking(asio::thread_pool &pool, F fn) -> asio::awaitable<decltype(fn())>
{
    using R = decltype(fn());
    auto executor = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
        [&pool, executor, fn = std::move(fn)](auto handler) mutable {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            asio::post(pool, [shared, executor, fn = std::move(fn)]() mutable {
                std::exception_ptr error;
                R result {};
                try {
                    result = fn();
                } catch (...) {
                    error = std::current_exception();
                }
                asio::post(executor, [shared, error, result = std::move(result)]() mutable {
                    (*shared)(error, std::move(result));
                });
            });
        },
        asio::use_awaitable);
}

} // namespace corvane::server
