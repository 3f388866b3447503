// The X11 side of XdndDirectSave (protocol version 0): the drag source names the file in the
// "XdndDirectSave0" property of the window that owns the drag selection; a drop target that speaks
// the protocol replaces it with a file URI of where to save, then asks for the "XdndDirectSave0"
// data, whose answer says whether the file was saved ("S"), the target should fall back to the
// file URLs ("F"), or saving failed ("E"). Qt carries the types and the data request; the property
// is read and written here through the xcb connection. Everything is inert off the xcb platform.
#pragma once

#include <QByteArray>
#include <QString>

namespace DirectSave {

// True on the xcb platform with its connection at hand (and the program built with xcb).
bool available();
// Writes the suggested file name into the property of the window that owns the drag selection;
// returns that window (0 when there is none, as before the drag has started).
quint32 offer(const QString& fileName);
// The property's text on window (the target's URI after the drop), empty when it is not there.
QByteArray read(quint32 window);
// Removes the property from window.
void withdraw(quint32 window);

}  // namespace DirectSave
