CREATE TABLE Shipment (
  ShipNo    INTEGER NOT NULL,
  Carrier   VARCHAR(20) DEFAULT " Post " UNIQUE,
  Weight    NUMERIC( 8 , 3 ) CHECK (Weight > 1 AND Weight < 99999999999999999999),
  Sent      DATE,
  OrderNo   INTEGER FOREIGN KEY REFERENCES Orders.DB (OrderNo),
  Label     BLOB(3),
  PRIMARY KEY (ShipNo),
  FOREIGN KEY ShipCarrier (Carrier) REFERENCES Carrier (Name),
  CHECK (Sent > 20000101)
);
