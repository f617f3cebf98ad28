#pragma once
// The action-list document: one XML document per stage, handled with the MSXML 6.0 DOM.
#include <msxml2.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/Action.h"
#include "runtime/Com.h"

using XmlDocument = ComRef<IXMLDOMDocument2>;
using XmlElement = ComRef<IXMLDOMElement>;

XmlDocument vxmlLoadXML(const std::wstring& text);

XmlElement rootElement(const XmlDocument& document);
std::wstring getAttribute(IXMLDOMElement* element, const std::wstring& name, const std::wstring& fallback);
void setAttribute(IXMLDOMElement* element, const std::wstring& name, const std::wstring& value);
XmlElement createElement(const XmlDocument& document, const std::wstring& name);
void appendChild(IXMLDOMElement* parent, IXMLDOMElement* child);
std::wstring documentXml(const XmlDocument& document);

// The document's "action" elements, in document order.
std::vector<XmlElement> actionElements(const XmlDocument& document);
// The action one element describes; null for a "GroupAction", which creates none.
std::unique_ptr<Action> readAction(IXMLDOMElement* element);
// The actions of the document's "action" elements, in document order.
ActionList readActionList(const XmlDocument& document);
