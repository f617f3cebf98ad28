#include "actions/ActionListDocument.h"

#include "entry/text/StageListLine.h"
#include "runtime/Strings.h"
#include "runtime/vexception.h"

namespace {

// MinGW's headers stop at MSXML 4.0: the documented 6.0 identifiers are named here.
const CLSID CLSID_DOMDocument60_ = {0x88D96A05, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
const IID IID_IXMLDOMDocument2_ = {0x2933BF96, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// The ids handed to checkCom name the interface that declares the called method, not the type of
// the pointer: get_xml and appendChild are declared by IXMLDOMNode, so their calls pass the node
// id even on a document or an element.
const IID IID_IXMLDOMDocument_ = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID IID_IXMLDOMNode_ = {0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID IID_IXMLDOMNodeList_ = {0x2933BF82, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID IID_IXMLDOMElement_ = {0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID IID_IXMLDOMParseError_ = {0x3EFAA426, 0x272F, 0x11D2, {0x83, 0x6F, 0x00, 0x00, 0xF8, 0x7A, 0x77, 0x82}};

[[noreturn]] void throwLoadError(IXMLDOMDocument2* document, const std::wstring& text) {
  ComRef<IXMLDOMParseError> parseError;
  checkCom(document->get_parseError(parseError.put()), document, IID_IXMLDOMDocument_);
  Bstr reason;
  long line = 0;
  checkCom(parseError->get_reason(reason.put()), parseError.get(), IID_IXMLDOMParseError_);
  checkCom(parseError->get_line(&line), parseError.get(), IID_IXMLDOMParseError_);
  // The text is shown as the stage's list line shows it.
  throw vexception(formatString(L"%s at load xml %s in line %d", reason.text(), maskedStageList(text), int(line)),
                   ThrowLocation{std::wstring(), "vxmlLoadXML", 27});
}

}  // namespace

XmlDocument vxmlLoadXML(const std::wstring& text) {
  ComRef<IUnknown> unknown;
  checkCom(CoCreateInstance(CLSID_DOMDocument60_, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                            IID_IUnknown, unknown.putVoid()));
  checkCom(OleRun(unknown.get()));
  XmlDocument document;
  const HRESULT hr = unknown->QueryInterface(IID_IXMLDOMDocument2_, document.putVoid());
  // A missing interface is reported as E_POINTER, the same code rootElement uses for a missing
  // root.
  if (hr == E_NOINTERFACE) throwComError(E_POINTER);
  checkCom(hr);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  Bstr source(text);
  checkCom(document->loadXML(source.get(), &loaded), document.get(), IID_IXMLDOMDocument_);
  // Malformed XML makes loadXML return S_FALSE, which counts as a success code, so the flag has to
  // be tested as well as the result.
  if (loaded != VARIANT_TRUE) throwLoadError(document.get(), text);
  return document;
}

XmlElement rootElement(const XmlDocument& document) {
  XmlElement root;
  const HRESULT hr = document->get_documentElement(root.put());
  checkCom(hr, document.get(), IID_IXMLDOMDocument_);
  // A document without a root element gives a null pointer and no failure code; callers use the
  // result without testing it.
  if (!root) throwComError(E_POINTER);
  return root;
}

std::wstring getAttribute(IXMLDOMElement* element, const std::wstring& name, const std::wstring& fallback) {
  VARIANT value;
  VariantInit(&value);
  Bstr attribute(name);
  const HRESULT hr = element->getAttribute(attribute.get(), &value);
  std::wstring result = fallback;
  // A missing attribute comes back as a null variant, not a string, and so keeps the fallback, as
  // does a failed call. An attribute that is present but empty gives an empty string instead. The
  // length is taken from the BSTR, so the copy does not end at an embedded NUL.
  if (SUCCEEDED(hr) && value.vt == VT_BSTR) result.assign(value.bstrVal, SysStringLen(value.bstrVal));
  VariantClear(&value);
  return result;
}

void setAttribute(IXMLDOMElement* element, const std::wstring& name, const std::wstring& value) {
  Bstr attribute(name);
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocStringLen(value.data(), UINT(value.size()));
  const HRESULT hr = element->setAttribute(attribute.get(), text);
  // Frees the string before checkCom, which may throw and would otherwise leak it.
  VariantClear(&text);
  checkCom(hr, element, IID_IXMLDOMElement_);
}

// The new element belongs to the document but is not part of its tree, and so not of documentXml's
// text, until appendChild places it.
XmlElement createElement(const XmlDocument& document, const std::wstring& name) {
  XmlElement element;
  Bstr tag(name);
  checkCom(document->createElement(tag.get(), element.put()), document.get(), IID_IXMLDOMDocument_);
  return element;
}

void appendChild(IXMLDOMElement* parent, IXMLDOMElement* child) {
  ComRef<IXMLDOMNode> appended;
  checkCom(parent->appendChild(child, appended.put()), parent, IID_IXMLDOMNode_);
}

std::wstring documentXml(const XmlDocument& document) {
  Bstr xml;
  checkCom(document->get_xml(xml.put()), document.get(), IID_IXMLDOMNode_);
  return xml.text();
}

std::vector<XmlElement> actionElements(const XmlDocument& document) {
  XmlElement root = rootElement(document);
  ComRef<IXMLDOMNodeList> children;
  checkCom(root->get_childNodes(children.put()), root.get(), IID_IXMLDOMNode_);
  long count = 0;
  checkCom(children->get_length(&count), children.get(), IID_IXMLDOMNodeList_);
  std::vector<XmlElement> elements;
  for (long i = 0; i < count; ++i) {
    ComRef<IXMLDOMNode> child;
    checkCom(children->get_item(i, child.put()), children.get(), IID_IXMLDOMNodeList_);
    DOMNodeType type = NODE_INVALID;
    if (!child) continue;
    checkCom(child->get_nodeType(&type), child.get(), IID_IXMLDOMNode_);
    if (type != NODE_ELEMENT) continue;
    Bstr name;
    checkCom(child->get_nodeName(name.put()), child.get(), IID_IXMLDOMNode_);
    if (name.text() != L"action") continue;
    XmlElement element;
    checkCom(child->QueryInterface(IID_IXMLDOMElement_, element.putVoid()), child.get(), IID_IXMLDOMNode_);
    elements.push_back(std::move(element));
  }
  return elements;
}

std::unique_ptr<Action> readAction(IXMLDOMElement* element) {
  const std::wstring actionType = getAttribute(element, L"type", L"");
  if (actionType == L"GroupAction") return nullptr;
  const std::wstring parameters = getAttribute(element, L"parameters", L"");
  const std::wstring text = getAttribute(element, L"text", L"");
  const bool critical = getAttribute(element, L"critical", L"") != L"0";
  return Action::CreateAction(actionType, parameters, text, critical);
}

ActionList readActionList(const XmlDocument& document) {
  ActionList list;
  for (const XmlElement& element : actionElements(document))
    if (std::unique_ptr<Action> action = readAction(element.get())) list.push_back(std::move(action));
  return list;
}
