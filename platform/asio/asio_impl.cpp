// The compiled parts of Asio, its SSL layer and Beast, built once for the whole program
// (they are header-only otherwise, and slow to compile in every translation unit).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
