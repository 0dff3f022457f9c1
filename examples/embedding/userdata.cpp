// userdata: a C type for Lua, an account, as full userdata. Its metatable,
// made once with luaL_newmetatable, holds its methods, found through
// __index, and its finalizer __gc, which runs when the collector frees an
// account: at collectgarbage() for one that nothing holds any more, at
// lua_close for the rest. luaL_checkudata makes sure that a method got one.
//   userdata        two accounts, one collected by the script: status 0
//   userdata fail   then a method called with a dot, on a number: the error
//                   of luaL_checkudata, caught by lua_pcall, on standard
//                   error; status 1
//   anything else   the usage on standard error, status 2
// Out of memory it ends with the panic line, or with the message after its
// name; status 1.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <lua.hpp>

#include "lesson.hpp"

namespace {

constexpr char NAME[] = "userdata";
constexpr char ACCOUNT[] = "lesson.Account"; // its metatable's registry key

constexpr char SCRIPT[] = "local function spend(id, amount)\n"
                          "  local account = Account(id)\n"
                          "  account:deposit(amount)\n"
                          "  print('account', id, 'holds', account:balance())\n"
                          "end\n"
                          "kept = Account(1)\n"
                          "kept:deposit(10)\n"
                          "kept:deposit(5)\n"
                          "print('account', 1, 'holds', kept:balance())\n"
                          "spend(2, 7)\n"
                          "print('collectgarbage()')\n"
                          "collectgarbage()\n";
constexpr char FAILING_CHUNK[] = "kept.deposit(5)\n";

struct Account {
  int id;
  int balance;
};

// Account(id): a new account, empty.
int newAccount(lua_State *L) {
  const int id = static_cast<int>(luaL_checkinteger(L, 1));
  void *block = lua_newuserdata(L, sizeof(Account));
  std::construct_at(static_cast<Account *>(block), Account{id, 0});
  luaL_getmetatable(L, ACCOUNT);
  /* stack: id, account, metatable */
  lua_setmetatable(L, -2);
  return 1;
}

// The account that a method was called on, its first argument.
Account *checkAccount(lua_State *L) {
  return static_cast<Account *>(luaL_checkudata(L, 1, ACCOUNT));
}

// account:deposit(amount)
int deposit(lua_State *L) {
  Account *account = checkAccount(L);
  account->balance += static_cast<int>(luaL_checkinteger(L, 2));
  return 0;
}

// account:balance()
int balance(lua_State *L) {
  lua_pushinteger(L, checkAccount(L)->balance);
  return 1;
}

// __gc: an account holds nothing to free; this one says when it goes.
int collect(lua_State *L) {
  const Account *account = checkAccount(L);
  std::printf("__gc: account %d, holding %d\n", account->id, account->balance);
  return 0;
}

constexpr luaL_Reg METHODS[] = {{"deposit", deposit},
                                {"balance", balance},
                                {"__gc", collect},
                                {nullptr, nullptr}};

} // namespace

int main(int argc, char *argv[]) {
  bool failing = false;
  lua_State *L = openLesson(NAME, argc, argv, failing);

  luaL_newmetatable(L, ACCOUNT);
  lua_pushvalue(L, -1);
  /* stack: metatable, metatable */
  lua_setfield(L, -2, "__index");
  luaL_register(L, nullptr, METHODS);
  /* stack: metatable, with __index, the methods and __gc */
  lua_pop(L, 1);
  lua_register(L, "Account", newAccount);

  int status = runChunk(L, NAME, SCRIPT);
  if (status == 0 && failing)
    status = runChunk(L, NAME, FAILING_CHUNK);
  std::printf("lua_close\n");
  lua_close(L);
  return status == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
