// Odoo's point of sale before its OWL services, with jQuery (Debian's
// libjs-jquery) as the framework; Odoo's own module system, bus and
// widgets are left out. The pieces follow, each marked below:
//   Odoo 10.0  addons/web/static/src/js/core/ajax.js        genericJsonRpc, jsonRpc
//              addons/web/static/src/js/core/session.js     Session.rpc (use_cors)
//              addons/point_of_sale/static/src/js/devices.js JobQueue, ProxyDevice
//              addons/point_of_sale/static/src/js/screens.js ScaleScreenWidget._read_scale
//   Odoo 14.0  addons/web/static/src/js/core/ajax.js        _genericJsonRpc, jsonRpc
//              addons/point_of_sale/static/src/js/devices.js JobQueue, ProxyDevice
//              addons/point_of_sale/static/src/js/Screens/ScaleScreen/ScaleScreen.js _setWeight
// Both read error.data.arguments[0] of every JSON-RPC error, as Odoo's own
// server always sends it; a proxy whose error lacks it leaves the call
// unsettled (the exception is thrown inside jQuery's callbacks).
"use strict";

// --- Odoo 10.0 ajax.js: genericJsonRpc on jQuery Deferreds -------------------
function genericJsonRpc10(fct_name, params, settings, fct) {
    var data = {jsonrpc: "2.0", method: fct_name, params: params,
                id: Math.floor(Math.random() * 1000 * 1000 * 1000)};
    var xhr = fct(data);
    var result = xhr.pipe(function (result) {
        if (result.error !== undefined) {
            if (result.error.data.arguments[0] !== "bus.Bus not available in test mode") {
                console.error("Server application error", JSON.stringify(result.error));
            }
            return $.Deferred().reject("server", result.error);
        } else {
            return result.result;
        }
    }, function () {
        var def = $.Deferred();
        return def.reject.apply(def, ["communication"].concat(Array.prototype.slice.call(arguments)));
    });
    return result.then(function (result) {
        return result;
    }, function (type, error, textStatus, errorThrown) {
        if (type === "server") {
            return $.Deferred().reject(error, $.Event());
        }
        var nerror = {code: -32098, message: "XmlHttpRequestError " + errorThrown,
                      data: {type: "xhr" + textStatus, debug: error.responseText, objects: [error, errorThrown]}};
        return $.Deferred().reject(nerror, $.Event());
    });
}

// --- Odoo 14.0 ajax.js: _genericJsonRpc, jQuery's xhr under a Promise --------
function genericJsonRpc14(fct_name, params, settings, fct) {
    var data = {jsonrpc: "2.0", method: fct_name, params: params,
                id: Math.floor(Math.random() * 1000 * 1000 * 1000)};
    var xhr = fct(data);
    var result = xhr.then(function (result) {
        if (result.error !== undefined) {
            if (result.error.data.arguments[0] !== "bus.Bus not available in test mode") {
                console.debug("Server application error\n", "Error data message:\n", result.error.data.message);
            }
            return Promise.reject({type: "server", error: result.error});
        } else {
            return result.result;
        }
    }, function () {
        return Promise.reject({type: "communication", error: arguments[0], textStatus: arguments[1],
                               errorThrown: arguments[2]});
    });
    return new Promise(function (resolve, reject) {
        result.then(function (result) {
            resolve(result);
        }, function (reason) {
            var error = reason.error;
            if (reason.type === "server") {
                reject({message: error, event: $.Event()});
            } else {
                var nerror = {code: -32098, message: "XmlHttpRequestError " + reason.errorThrown,
                              data: {type: "xhr" + reason.textStatus, debug: error.responseText,
                                     objects: [error, reason.errorThrown]}};
                reject({message: nerror, event: $.Event()});
            }
        });
    });
}

// ajax.js jsonRpc: a POST of JSON, which the browser asks about first.
function jsonRpc(generic, url, fct_name, params, settings) {
    settings = settings || {};
    return generic(fct_name, params, settings, function (data) {
        return $.ajax(url, $.extend({}, settings, {
            url: url, dataType: "json", type: "POST",
            data: JSON.stringify(data), contentType: "application/json"}));
    });
}

// --- session.js Session.rpc with use_cors: the proxy's url, session_id as a query
function Session(version, origin) {
    this.origin = origin;
    this.generic = version === 10 ? genericJsonRpc10 : genericJsonRpc14;
}
Session.prototype.rpc = function (path, params, options) {
    var url = this.origin + path + "?" + $.param({session_id: undefined});
    return jsonRpc(this.generic, url, "call", params, $.extend({}, options));
};

// --- devices.js JobQueue: each job waits for the one before ---------------
function JobQueue(version) {
    var queue = [];
    var running = false;
    var scheduled_end_time = 0;
    var run = function () {
        if (queue.length === 0) {
            running = false;
            return;
        }
        running = true;
        var job = queue[0];
        if (!job.opts.repeat) {
            queue.shift();
        }
        scheduled_end_time = Date.now() + (job.opts.duration || 0);
        var next = function () {
            setTimeout(run, Math.max(0, scheduled_end_time - Date.now()));
        };
        // 10.0 waits on def.always, 14.0 on prom.then(always, always).
        var def = job.fun();
        if (version === 10) {
            (def || $.Deferred().resolve()).always(next);
        } else {
            (def || Promise.resolve()).then(next, next);
        }
    };
    this.schedule = function (fun, opts) {
        queue.push({fun: fun, opts: opts || {}});
        if (!running) {
            run();
        }
    };
}

// --- devices.js ProxyDevice: connect, keepalive, message, scale_read --------
function ProxyDevice(version) {
    this.version = version;
    this.status = "disconnected";
    this.keptalive = false;
}
ProxyDevice.prototype.rejected = function () {
    return this.version === 10 ? $.Deferred().reject() : Promise.reject();
};
ProxyDevice.prototype.set_connection_status = function (status, drivers) {
    this.status = status;
    this.drivers = drivers;
    note("status " + status);
};
// try_hard_to_connect: GET /hw_proxy/hello, a second each, four times.
ProxyDevice.prototype.try_hard_to_connect = function (url, retries) {
    var self = this;
    var done = $.Deferred();
    $.ajax({url: url + "/hw_proxy/hello", method: "GET", timeout: 1000})
        .done(function () { done.resolve(url); })
        .fail(function (resp) {
            if (retries > 0) {
                self.try_hard_to_connect(url, retries - 1).then(done.resolve, done.reject);
            } else {
                done.reject(resp.statusText, url);
            }
        });
    return done;
};
ProxyDevice.prototype.connect = function (url) {
    var self = this;
    this.connection = new Session(this.version, url);
    this.set_connection_status("connecting", {});
    return this.message("handshake").then(function (response) {
        if (response) {
            self.set_connection_status("connected");
            self.keepalive();
        } else {
            self.set_connection_status("disconnected");
        }
    }, function () {
        self.set_connection_status("disconnected");
    });
};
ProxyDevice.prototype.keepalive = function () {
    var self = this;
    function status() {
        var always = function () { setTimeout(status, 5000); };
        self.connection.rpc("/hw_proxy/status_json", {}, {timeout: 2500})
            .then(function (driver_status) {
                self.set_connection_status("connected", driver_status);
            }, function () {
                if (self.status !== "connecting") {
                    self.set_connection_status("disconnected");
                }
            }).then(always, always);
    }
    if (!this.keptalive) {
        this.keptalive = true;
        status();
    }
};
ProxyDevice.prototype.message = function (name, params) {
    if (this.status !== "disconnected") {
        return this.connection.rpc("/hw_proxy/" + name, params || {}, {});
    }
    return this.rejected();
};
// A weight that cannot be read is taken as 0.
ProxyDevice.prototype.scale_read = function () {
    var self = this;
    if (this.version === 10) {
        var ret = $.Deferred();
        this.message("scale_read", {}).then(function (weight) {
            ret.resolve(weight);
        }, function () {
            ret.resolve({weight: 0.0, unit: "Kg", info: "ok"});
        });
        return ret;
    }
    return new Promise(function (resolve) {
        self.message("scale_read", {}).then(resolve, function () {
            resolve({weight: 0.0, unit: "Kg", info: "ok"});
        });
    });
};

// --- The till: the scale screen reads through the proxy's queue -----------
// 10.0 screens.js: schedule(scale_read, {duration: 150, repeat: true});
// 14.0 ScaleScreen.js: the same with {duration: 500, repeat: true}.
window.openTill = function (version, url) {
    var proxy = new ProxyDevice(version);
    var queue = new JobQueue(version);
    window.till = {
        // A module's call of the proxy: it settles with the answer or the
        // error's message (data.message, as print_receipt reads it).
        call: function (name) {
            var settled = function (what) { note(name + ": " + what); };
            var sent = proxy.message(name, {});
            if (version === 10) {
                sent.then(function (result) { settled(JSON.stringify(result)); },
                          function (error) { settled("error " + (error && error.data ? error.data.message : error)); });
            } else {
                sent.then(function (result) { settled(JSON.stringify(result)); },
                          function (reason) {
                              var error = reason && reason.message;
                              settled("error " + (error && error.data ? error.data.message : error));
                          });
            }
        },
    };
    proxy.try_hard_to_connect(url, 3).then(function (found) {
        return proxy.connect(found);
    }).then(function () {
        queue.schedule(function () {
            return proxy.scale_read().then(function (weight) {
                note("weight " + weight.weight);
            });
        }, {duration: version === 10 ? 150 : 500, repeat: true});
    }, function () {
        note("no proxy");
    });
};
