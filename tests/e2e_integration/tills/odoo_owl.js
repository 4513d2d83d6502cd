// Odoo's point of sale on its OWL services, with the framework (OWL, the
// service registry, the reactive store) left out. The pieces follow:
//   Odoo 17.0  addons/web/static/src/core/network/rpc_service.js       jsonrpc
//              addons/point_of_sale/static/src/app/hardware_proxy/hardware_proxy_service.js
//              addons/point_of_sale/static/src/app/screens/scale_screen/scale_screen.js _setWeight
//   Odoo 18.0  addons/web/static/src/core/network/rpc.js               rpc
//              addons/point_of_sale/static/src/app/hardware_proxy/hardware_proxy_service.js
//              addons/point_of_sale/static/src/app/screens/scale_screen/scale_service.js
//              addons/point_of_sale/static/src/utils.js                deduceUrl
// With point_of_sale.use_lna set, 18.0's later releases send the hello
// with targetAddressSpace "local" (checkProxyAvailability).
"use strict";

class RPCError extends Error {}
class ConnectionLostError extends Error {}

// rpc_service.js (17.0) and rpc.js (18.0): an XMLHttpRequest POST of JSON.
function makeErrorFromResponse(response) {
    const { code, data: errorData, message } = response;
    const error = new RPCError();
    error.exceptionName = errorData.name;
    error.data = errorData;
    error.message = message;
    error.code = code;
    return error;
}
let rpcId = 0;
function rpc(url, params = {}, settings = {}) {
    const data = { id: rpcId++, jsonrpc: "2.0", method: "call", params: params };
    const request = settings.xhr || new XMLHttpRequest();
    return new Promise((resolve, reject) => {
        request.addEventListener("load", () => {
            if (request.status === 502) {
                reject(new ConnectionLostError(url));
                return;
            }
            let params;
            try {
                params = JSON.parse(request.response);
            } catch {
                reject(new ConnectionLostError(url));
                return;
            }
            const { error: responseError, result: responseResult } = params;
            if (!params.error) {
                return resolve(responseResult);
            }
            reject(makeErrorFromResponse(responseError));
        });
        request.addEventListener("error", () => reject(new ConnectionLostError(url)));
        request.addEventListener("timeout", () => reject(new ConnectionLostError(url)));
        request.open("POST", url);
        request.setRequestHeader("Content-Type", "application/json");
        request.send(JSON.stringify(data));
    });
}

// utils.js deduceUrl (18.0): the scheme of the page, http: with use_lna.
function deduceUrl(url) {
    const protocol = window.odoo.use_lna ? "http:" : window.location.protocol;
    if (!url.includes("//")) {
        url = `${protocol}//${url}`;
    }
    if (url.indexOf(":", 6) < 0) {
        url += ":" + (protocol === "https:" ? 443 : 8069);
    }
    return url;
}

// hardware_proxy_service.js (17.0 and 18.0 alike in what is used here).
class HardwareProxy {
    constructor() {
        this.host = "";
        this.keptalive = false;
        this.connectionInfo = { status: "init", drivers: {} };
    }
    setConnectionInfo(info) {
        Object.assign(this.connectionInfo, info);
        if (!info.drivers && this.connectionInfo.status === "disconnected") {
            this.connectionInfo.drivers = {};
        }
        note("status " + this.connectionInfo.status);
    }
    async connect() {
        try {
            if (await this.message("handshake")) {
                this.setConnectionInfo({ status: "connected" });
                this.keepalive();
            } else {
                this.setConnectionInfo({ status: "disconnected" });
            }
        } catch {
            this.setConnectionInfo({ status: "disconnected" });
        }
    }
    async autoconnect(options) {
        this.setConnectionInfo({ status: "connecting", drivers: {} });
        const url = deduceUrl(options.force_ip);
        if (await this.checkProxyAvailability(url)) {
            this.host = url;
            return this.connect(url);
        }
    }
    keepalive() {
        const status = () => {
            const always = () => setTimeout(status, 5000);
            const xhr = new XMLHttpRequest();
            xhr.timeout = 2500;
            rpc(`${this.host}/hw_proxy/status_json`, {}, { silent: true, xhr })
                .then(
                    (drivers) => this.setConnectionInfo({ status: "connected", drivers }),
                    () => {
                        if (this.connectionInfo.status !== "connecting") {
                            this.setConnectionInfo({ status: "disconnected" });
                        }
                    }
                )
                .then(always, always);
        };
        if (!this.keptalive) {
            this.keptalive = true;
            status();
        }
    }
    message(name, params) {
        if (this.connectionInfo.status === "disconnected") {
            return Promise.reject();
        }
        return rpc(`${this.host}/hw_proxy/${name}`, params, { silent: true });
    }
    async checkProxyAvailability(url) {
        this.setConnectionInfo({ status: "connecting" });
        const maxRetries = 3;
        for (let i = 0; i <= maxRetries; i++) {
            const timeoutController = new AbortController();
            setTimeout(() => timeoutController.abort(), 1000);
            const init = { signal: timeoutController.signal };
            if (window.odoo.use_lna && window.odoo.targetAddressSpace) {
                init.targetAddressSpace = window.odoo.targetAddressSpace;
            }
            const response = await fetch(`${url}/hw_proxy/hello`, init).catch(() => ({}));
            if (response.ok) {
                return true;
            }
        }
        this.setConnectionInfo({ status: "disconnected" });
        return false;
    }
    // 17.0: the weight, 0 when it cannot be read.
    readScale() {
        return this.message("scale_read")
            .then(({ weight }) => weight)
            .catch(() => 0);
    }
}

// scale_service.js (18.0): reads every 500 ms while measuring, only while
// the proxy and its scale are connected; the tare is the till's own.
const MEASURING_DELAY_MS = 500;
class PosScaleService {
    constructor(hardwareProxy) {
        this.hardwareProxy = hardwareProxy;
        this.weight = 0;
        this.tare = 0;
        this.tareRequested = false;
        this.isMeasuring = false;
    }
    start(errorCallback) {
        this.onError = errorCallback;
        this.isMeasuring = true;
        this._readWeightContinuously();
    }
    async _readWeightContinuously() {
        if (!this.isMeasuring) {
            return;
        }
        await this.readWeight();
        setTimeout(() => this._readWeightContinuously(), MEASURING_DELAY_MS);
    }
    async readWeight() {
        try {
            this._checkScaleIsConnected();
            const { weight } = await this.hardwareProxy.message("scale_read");
            this.weight = weight;
        } catch (error) {
            this.isMeasuring = false;
            this.onError?.(error.message);
        }
        if (this.tareRequested) {
            this.tare = this.weight;
            this.tareRequested = false;
        }
    }
    requestTare() {
        this.tareRequested = true;
    }
    get netWeight() {
        return Math.round((this.weight - (this.tare || 0)) * 1000) / 1000;
    }
    _checkScaleIsConnected() {
        if (this.hardwareProxy.connectionInfo.status !== "connected") {
            throw new Error("Cannot weigh product - IoT Box is disconnected");
        }
        if (this.hardwareProxy.connectionInfo.drivers.scale?.status !== "connected") {
            throw new Error("Cannot weigh product - Scale is not connected to IoT Box");
        }
    }
}

// The till: 17.0's scale screen shows readScale() every 500 ms; 18.0's
// shows the scale service's net weight, and its error. A cashier who saw
// the error opens the scale screen again (start) once the proxy is back.
window.openTill = function (version, url) {
    const proxy = new HardwareProxy();
    const call = (name) =>
        proxy.message(name).then(
            (result) => note(`${name}: ${JSON.stringify(result)}`),
            (error) => note(`${name}: error ${error?.message}`)
        );
    if (version === 17) {
        const read = async () => {
            note("weight " + (await proxy.readScale()));
            setTimeout(read, 500);
        };
        window.till = { call };
        proxy.autoconnect({ force_ip: url }).then(() => proxy.keptalive && read());
        return;
    }
    const scale = new PosScaleService(proxy);
    let stopped = false;
    const show = () => {
        if (!stopped) {
            note("weight " + scale.netWeight);
        }
        if (stopped && proxy.connectionInfo.drivers.scale?.status === "connected") {
            stopped = false;
            scale.start(onError);
        }
        setTimeout(show, 100);
    };
    const onError = (message) => {
        stopped = true;
        note("error " + message);
    };
    window.till = { call, tare: () => scale.requestTare() };
    proxy.autoconnect({ force_ip: url }).then(() => {
        if (proxy.keptalive) {
            setTimeout(() => scale.start(onError), 600);
            show();
        }
    });
};
