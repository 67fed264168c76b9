// The launcher window as a screen reader sees it: an MSAA IAccessible for
// the window's client area (UI Automation reads it through its proxy), whose
// children are the elements of the portable accessible tree. Lives on the
// window's thread (a single-threaded apartment); once the window is gone,
// every call answers that the object is disconnected.
#pragma once

#include <windows.h>
#include <oleacc.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/accessibility.h"

namespace kestrune::win32 {

// What the object asks of the window.
struct AccessibleHost {
  HWND hwnd = nullptr;
  std::function<AccessibleTree()> tree;
  // The client area's size in pixels (the canvas is 1280 x 720 on it).
  std::function<SIZE()> clientSize;
  // Focus or press an element as the keyboard would.
  std::function<void(int id)> focus;
  std::function<void(int id)> press;
};

class LauncherAccessible final : public IAccessible {
 public:
  explicit LauncherAccessible(AccessibleHost host) : host_(std::move(host)) {}
  // The window is gone: nothing is read from it any more.
  void disconnect();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch (no type information: readers use the IAccessible methods)
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override;
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override;
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override;
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override;
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override;
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override;
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override;
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override;
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) override;
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override;
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override;
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override;
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override;
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override;
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override;
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override;
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override;
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  ~LauncherAccessible() = default;
  // What a child id names: an element (1 up), or nothing for the object
  // itself (CHILDID_SELF); E_INVALIDARG for any other id, RPC_E_DISCONNECTED
  // once the window is gone.
  struct Found {
    HRESULT hr = S_OK;
    std::optional<AccessibleElement> element;
    std::string windowName;
    long count = 0;  // the elements
  };
  Found find(const VARIANT& child) const;
  // A property no element has.
  HRESULT none(BSTR* text) const;
  RECT screenRect(const ButtonRect& canvas) const;

  LONG refs_ = 1;
  bool connected_ = true;
  AccessibleHost host_;
};

}  // namespace kestrune::win32
