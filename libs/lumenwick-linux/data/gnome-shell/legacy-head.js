// GNOME Shell 43 and 44.
'use strict';

const {Gio, GLib, Shell} = imports.gi;

